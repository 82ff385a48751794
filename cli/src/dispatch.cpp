/*
 * Loads the configuration, connects, and then takes one of two paths: the history probe receives
 * the whole session, while the other commands print one report from the session's state. A failed
 * load or connection ends the run with status 1 before anything is written to `out`.
 */
#include "dispatch.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "history_probe.hpp"
#include "quenda/connect.hpp"
#include "reports.hpp"

namespace quenda::cli {

void print_report(Command command, const AppState& state, std::ostream& out) {
    switch (command) {
        case Command::Status:
            out << status_report(state);
            break;
        case Command::Positions:
            out << positions_report(state);
            break;
        case Command::Orders:
            out << orders_report(state);
            break;
        case Command::Accounts:
            out << accounts_report(state);
            break;
        // `run` sends this command to `probe_history` before it gets here, so there is no report
        // to print.
        case Command::ProbeHistory:
            break;
    }
}

int run(const Cli& cli, std::ostream& out, std::ostream& err) {
    auto config = Config::load(cli.config);
    if (!config) {
        err << fmt::format("Error loading config: {}\n", config.error().display());
        return 1;
    }
    err << fmt::format("Connecting to {}...\n", config->broker.base_url);
    auto session = quenda::connect(*config);
    if (!session) {
        err << fmt::format("Connection failed: {}\n", session.error().display());
        return 1;
    }
    if (cli.command == Command::ProbeHistory) {
        // The session is moved away, so nothing after this call may read it; returning at once
        // ensures that.
        return probe_history(std::move(*session), out, err, std::chrono::seconds(10),
                             [] { return std::chrono::system_clock::now(); });
    }
    print_report(cli.command, session->state, out);
    return 0;
}

}  // namespace quenda::cli
