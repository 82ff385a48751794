// dxtrade-sim: a DXtrade-like platform on 127.0.0.1 for tests and demos. Prints its port as the
// first line of standard output and serves until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server.hpp"

namespace {

constexpr const char* kUsage =
    "usage: dxtrade-sim [--port N] [--seed FILE] [--username NAME] [--tls] [--heartbeat-ms N]\n"
    "                   [--fault reject-login|live-current|switch-403|close-mid-snapshot|\n"
    "                            concatenate-frames|split-frames]...\n"
    "                   [--api-status PATH=STATUS]...   (e.g. /api/orders/single=500)\n"
    "                   [--answer PATH=silent|trickle|endless-body|gzip-bomb|deep-json|\n"
    "                                  huge-headers]...\n"
    "                                                   (e.g. /api/auth/login=deep-json)\n"
    "The password users must log in with is read from DXTRADE_SIM_PASSWORD.\n";

// The table pairs each name with a pointer to its flag inside `faults`, so a match writes straight
// into the caller's options. An unknown name returns false and changes nothing.
bool set_fault(dxtrade_sim::Faults& faults, std::string_view name) {
    const std::pair<std::string_view, bool*> table[] = {
        {"reject-login", &faults.reject_login},
        {"live-current", &faults.live_current},
        {"switch-403", &faults.switch_forbidden},
        {"close-mid-snapshot", &faults.close_mid_snapshot},
        {"concatenate-frames", &faults.concatenate_frames},
        {"split-frames", &faults.split_frames},
    };
    for (const auto& [fault, flag] : table) {
        if (fault == name) {
            *flag = true;
            return true;
        }
    }
    return false;
}

// Splits the rule at its first equals sign: "/api/auth/login=deep-json" stores DeepJson under
// "/api/auth/login". The path must start with a slash, and it is later compared without any query
// string. A second rule for the same path replaces the first.
bool set_answer(dxtrade_sim::Faults& faults, std::string_view rule) {
    using dxtrade_sim::Answer;
    const std::pair<std::string_view, Answer> table[] = {
        {"silent", Answer::Silent},
        {"trickle", Answer::Trickle},
        {"endless-body", Answer::EndlessBody},
        {"gzip-bomb", Answer::GzipBomb},
        {"deep-json", Answer::DeepJson},
        {"huge-headers", Answer::HugeHeaders},
    };
    const std::size_t equals = rule.find('=');
    if (equals == std::string_view::npos || rule.substr(0, 1) != "/") {
        return false;
    }
    for (const auto& [name, answer] : table) {
        if (name == rule.substr(equals + 1)) {
            faults.answers[std::string(rule.substr(0, equals))] = answer;
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    dxtrade_sim::Options options;
    options.seed = DXTRADE_SIM_SEED;
    options.username = "demo";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option that needs a value but stands last fails its condition, falls through the
        // whole chain and ends in the usage message.
        const bool has_value = i + 1 < argc;
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // stoul and stoi throw on text that is not a number or does not fit; the handler below
        // answers with the usage message and status 2.
        try {
            if (arg == "--port" && has_value) {
                options.port = static_cast<unsigned short>(std::stoul(argv[++i]));
            } else if (arg == "--seed" && has_value) {
                options.seed = argv[++i];
            } else if (arg == "--username" && has_value) {
                options.username = argv[++i];
            } else if (arg == "--heartbeat-ms" && has_value) {
                options.heartbeat = std::chrono::milliseconds(std::stoul(argv[++i]));
            } else if (arg == "--tls") {
                options.tls = true;
            } else if (arg == "--fault" && has_value && set_fault(options.faults, argv[i + 1])) {
                ++i;
            } else if (arg == "--answer" && has_value && set_answer(options.faults, argv[i + 1])) {
                ++i;
            } else if (arg == "--api-status" && has_value) {
                const std::string_view rule = argv[++i];
                const std::size_t equals = rule.find('=');
                // rfind with position 0 tests for a prefix. For "/api/orders/single=500" the path
                // is the part before the equals sign and the status is 500.
                if (equals == std::string_view::npos || rule.rfind("/api/", 0) != 0) {
                    std::fputs(kUsage, stderr);
                    return 2;
                }
                const int status = std::stoi(std::string(rule.substr(equals + 1)));
                // Only error statuses are accepted, so the option can make an endpoint fail but
                // cannot fake a success.
                if (status < 400 || status > 599) {
                    std::fputs(kUsage, stderr);
                    return 2;
                }
                options.faults.api_statuses[std::string(rule.substr(0, equals))] = status;
            } else {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } catch (const std::exception&) {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // The password comes from the environment and so stays out of the argument list. Unset and
    // empty are treated alike, which means the simulator does not start with an empty password.
    const char* password = std::getenv("DXTRADE_SIM_PASSWORD");
    if (password == nullptr || *password == '\0') {
        std::fputs("dxtrade-sim: set DXTRADE_SIM_PASSWORD to the password users log in with\n",
                   stderr);
        return 2;
    }
    options.password = password;

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // A new thread inherits the signal mask, so blocking here covers the server thread too.
    // Otherwise a signal delivered there would end the process by its default action, and sigwait
    // below needs the signals blocked in any case.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server thread starts

    std::string error;
    auto server = dxtrade_sim::Server::start(std::move(options), error);
    if (!server) {
        std::fprintf(stderr, "dxtrade-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(server->port()));
    // Standard output is fully buffered when it is a pipe; without the flush, a parent process
    // waiting for the port would not see it until exit.
    std::fflush(stdout);
    int received = 0;
    // The main thread rests here while the server's own thread does the work. Returning afterwards
    // destroys `server`, whose destructor stops and joins that thread.
    sigwait(&signals, &received);
    return 0;
}
