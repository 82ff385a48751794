// quenda-tui end to end: the real program in a tmux pane against the simulators, driven by keys
// and read back from the pane.

#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "isolated_credentials.hpp"
#include "process.hpp"
#include "server.hpp"
#include "sim/tws/book.hpp"
#include "sim/tws/server.hpp"

namespace quenda {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

/// Credentials move into credential stores of this program's own, which the tmux server started
/// below inherits.
const auto* const kStores = ::testing::AddGlobalTestEnvironment(new test::IsolatedCredentialStores);

constexpr const char* kPassword = "tui-e2e-secret";

test::ProcessResult tmux(const std::filesystem::path& socket, std::vector<std::string> args) {
    args.insert(args.begin(), {"-S", socket.string()});
    return test::run_process(
        {.program = "/usr/bin/tmux", .args = std::move(args), .timeout = std::chrono::seconds(10)});
}

/// A private tmux server with one 160x40 pane running quenda-tui.
class Pane {
  public:
    Pane(const std::filesystem::path& home, const std::filesystem::path& config)
        : socket_(home / "tmux.sock") {
        const auto started =
            tmux(socket_, {"new-session", "-d", "-s", "tui", "-x", "160", "-y", "40", "env",
                           "HOME=" + home.string(), "TERM=xterm-256color", "LANG=C.UTF-8",
                           QUENDA_TUI_PATH, "-c", config.string()});
        EXPECT_EQ(started.status, 0) << started.err;
        tmux(socket_, {"set-option", "-t", "tui", "remain-on-exit", "on"});
        pid_ = format("#{pane_pid}");  // env runs the front end in its own process
    }
    ~Pane() { tmux(socket_, {"kill-server"}); }
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    /// Sends tmux key names ("Tab", "Enter", "C-c") or literal text with `literal`.
    void keys(std::vector<std::string> names, bool literal = false) {
        std::vector<std::string> args{"send-keys", "-t", "tui"};
        if (literal) {
            args.emplace_back("-l");
        }
        args.insert(args.end(), names.begin(), names.end());
        tmux(socket_, args);
    }

    std::string screen() { return tmux(socket_, {"capture-pane", "-p", "-t", "tui"}).out; }

    std::string format(const std::string& expression) {
        auto out = tmux(socket_, {"display-message", "-p", "-t", "tui", expression}).out;
        while (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        return out;
    }

    /// Waits until the screen shows `text`; the last screen either way.
    std::string wait_for(const std::string& text, std::chrono::milliseconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string shown;
        while (std::chrono::steady_clock::now() < deadline) {
            shown = screen();
            if (shown.find(text) != std::string::npos) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        return shown;
    }

    /// Waits until the program has ended; its exit status, or "" if it still runs. tmux 3.3 does
    /// not always reap the pane's program (it stays a zombie and #{pane_dead_status} stays
    /// empty), so a zombie's status is read from /proc.
    std::string wait_for_exit() {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (true) {
            std::string status = format("#{pane_dead_status}");
            if (status.empty()) {
                status = zombie_exit_status(pid_);
            }
            if (!status.empty() || std::chrono::steady_clock::now() >= deadline) {
                return status;
            }
            std::this_thread::sleep_for(50ms);
        }
    }

  private:
    /// The exit status of `pid` when it is a zombie ("signal N" when a signal ended it), else "".
    static std::string zombie_exit_status(const std::string& pid) {
        std::ifstream file("/proc/" + pid + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        const auto name_end = stat.rfind(')');  // the program name may hold spaces
        if (name_end == std::string::npos || stat.compare(name_end, 3, ") Z") != 0) {
            return "";
        }
        const int wait_status = std::stoi(stat.substr(stat.find_last_of(' ', stat.size() - 2)));
        return WIFEXITED(wait_status) ? std::to_string(WEXITSTATUS(wait_status))
                                      : fmt::format("signal {}", WTERMSIG(wait_status));
    }

    std::filesystem::path socket_;
    std::string pid_;
};

/// Reads `read()` until `done` accepts it, for up to ten seconds; the last reading either way.
template <typename Read, typename Done>
std::string read_until(Read read, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string reading = read();
    while (!done(reading) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        reading = read();
    }
    return reading;
}

/// Polls `condition` for up to ten seconds.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class TuiEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "quenda-tui-XXXXXX");
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(home_); }

    void start_dxtrade(dxtrade_sim::Faults faults = {}, unsigned quote_rate = 0) {
        dxtrade_sim::Options options;
        options.username = "trader";
        options.password = kPassword;
        options.seed = DXTRADE_SIM_SEED;
        options.faults = std::move(faults);
        options.quote_rate = quote_rate;
        std::string error;
        dx_ = dxtrade_sim::Server::start(options, error);
        ASSERT_TRUE(dx_) << error;
        std::ofstream(home_ / "config.toml")
            << "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" << dx_->base_url()
            << "\"\nusername = \"trader\"\npassword = \"" << kPassword << "\"\n\n"
            << "[tui]\nrefresh_ms = 50\n\n"
            // A limit buy a tenth of a cent under the ask rests on the book.
            << "[[hotkeys]]\nkey = \"Shift+!\"\naction = \"limit_buy\"\nquantity = 1000.0\n"
            << "price_offset = -0.001\n";
    }

    std::vector<dxtrade_sim::RecordedRequest> requests_to(const std::string& path) const {
        std::vector<dxtrade_sim::RecordedRequest> found;
        for (auto& request : dx_->requests()) {
            if (request.target.rfind(path, 0) == 0) {
                found.push_back(request);
            }
        }
        return found;
    }

    std::filesystem::path config() const { return home_ / "config.toml"; }

    std::filesystem::path home_;
    std::unique_ptr<dxtrade_sim::Server> dx_;
};

TEST_F(TuiEndToEnd, DxTradeHotkeyBuyShowsInOrdersAndCancels) {
    start_dxtrade();
    Pane pane(home_, config());
    std::string screen = pane.wait_for("Positions (2)");
    EXPECT_THAT(screen, HasSubstr("PAPER"));
    EXPECT_THAT(screen, HasSubstr("EURUSD"));
    EXPECT_THAT(screen, HasSubstr("Orders (1)"));

    // Shift+! on the first position (EURUSD, ask 1.08546 in the seed): buy 1000 at 1.08446.
    pane.keys({"!"}, true);
    screen = pane.wait_for("Orders (2)");
    EXPECT_THAT(screen, HasSubstr("Order sent: BUY 1000 EURUSD LMT 1.08446 DAY"));
    const auto orders = requests_to("/api/orders/single");
    ASSERT_EQ(orders.size(), 1U);
    EXPECT_THAT(orders[0].body, HasSubstr("\"limitPrice\":1.08446"));
    EXPECT_THAT(orders[0].body, HasSubstr("\"orderSide\":\"BUY\""));

    // The new order is the last row of Orders: cancel it.
    pane.keys({"Tab", "End", "c"});
    screen = pane.wait_for("Cancel sent for order");
    EXPECT_EQ(requests_to("/api/orders/cancel").size(), 1U) << screen;

    pane.keys({"q"});
    EXPECT_EQ(pane.wait_for_exit(), "0");
    EXPECT_EQ(pane.format("#{alternate_on}"), "0");  // the terminal is back to normal
}

TEST_F(TuiEndToEnd, DxTradeSearchSubscribesAndQuotesMove) {
    start_dxtrade({}, 200);
    Pane pane(home_, config());
    pane.wait_for("Positions (2)");
    pane.keys({"/"});
    pane.keys({"GBP"}, true);
    pane.keys({"Enter"});
    std::string screen = pane.wait_for("GBPUSD");
    pane.keys({"Enter"});
    screen = pane.wait_for("Subscribed to GBPUSD");
    EXPECT_THAT(screen, HasSubstr("Watchlist (1)"));
    // Two different bids on the GBPUSD row show the pushed quotes arriving.
    auto row = [&] {
        const std::string shown = pane.screen();
        const auto at = shown.find("│GBPUSD");
        return at == std::string::npos ? std::string() : shown.substr(at, 46);
    };
    const std::string first = row();
    const std::string later = read_until(row, [&](const std::string& r) { return r != first; });
    EXPECT_FALSE(first.empty()) << pane.screen();
    EXPECT_NE(first, later);
}

TEST_F(TuiEndToEnd, DxTradeRefusedSwitchAndEndedStream) {
    dxtrade_sim::Faults faults;
    faults.switch_forbidden = true;
    start_dxtrade(faults);
    // The platform refuses every switch: the refusal lands in the Log, the account stays.
    Pane pane(home_, config());
    std::string screen = pane.wait_for("Positions (2)");
    pane.keys({"a", "Down", "Enter"});
    screen = pane.wait_for("Switch to account default:1210000002 failed: HTTP error: HTTP 403");
    EXPECT_THAT(screen,
                HasSubstr("Switch to account default:1210000002 failed: HTTP error: HTTP 403"));
    EXPECT_THAT(screen, HasSubstr("default:1210000001 (1210000001)"));

    dx_.reset();  // the simulator goes away: the stream ends
    screen = pane.wait_for("The event stream ended", 30s);
    EXPECT_THAT(screen, HasSubstr("Stream ended, r reconnects"));
    pane.keys({"r"});
    screen = pane.wait_for("Reconnect failed", 90s);
    EXPECT_THAT(screen, HasSubstr("Reconnect failed"));
    pane.keys({"C-c"});
    pane.wait_for_exit();
    EXPECT_EQ(pane.format("#{alternate_on}"), "0");
}

TEST_F(TuiEndToEnd, IbkrQuotesPriceAHotkeyBuy) {
    sim::tws::Options options;
    options.quote_interval = 50ms;
    sim::tws::Server tws(sim::tws::default_book(), options);
    const auto port = tws.start(0);
    ASSERT_TRUE(port) << port.error();
    std::ofstream(config()) << fmt::format(
        "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"tws\"\ngateway_address = "
        "\"127.0.0.1:{}\"\nclient_id = 7\n\n[tui]\nrefresh_ms = 50\n\n"
        "[[hotkeys]]\nkey = \"Shift+!\"\naction = \"limit_buy\"\nquantity = 5.0\n"
        "price_offset = 1.0\n",
        *port);
    Pane pane(home_, config());
    std::string screen = pane.wait_for("Positions (2)");
    EXPECT_THAT(screen, HasSubstr("IBKR"));
    EXPECT_THAT(screen, HasSubstr("DU1234567"));
    EXPECT_THAT(screen, HasSubstr("PAPER"));

    // Before a subscription the hotkey has no ask to price from: nothing is sent.
    pane.keys({"!"}, true);
    screen = pane.wait_for("no ask");
    EXPECT_THAT(screen, HasSubstr("no ask"));
    EXPECT_EQ(tws.market_data_lines(), 0U);

    pane.keys({"/"});
    pane.keys({"AAPL"}, true);
    pane.keys({"Enter"});
    pane.wait_for("APPLE INC");
    pane.keys({"Enter"});
    screen = pane.wait_for("Subscribed to AAPL");
    EXPECT_THAT(screen, HasSubstr("Watchlist (1)"));
    EXPECT_TRUE(eventually([&] { return tws.market_data_lines() == 1U; }));

    // The Watchlist row of AAPL (bid, ask, last) changes as TWS streams ticks.
    auto row = [&] {
        const std::string shown = pane.screen();
        const auto at = shown.rfind("│AAPL  ");  // the Watchlist is below Positions
        const auto line_end = shown.find("│", at + 1);
        return at == std::string::npos ? std::string() : shown.substr(at, line_end - at);
    };
    const std::string first =
        read_until(row, [](const std::string& r) { return r.find('.') != std::string::npos; });
    const std::string later = read_until(row, [&](const std::string& r) { return r != first; });
    EXPECT_THAT(first, HasSubstr(".")) << pane.screen();
    EXPECT_NE(first, later);

    // Shift+! on the AAPL position buys 5 at the streamed ask + 1: a marketable limit the
    // gateway takes.
    pane.keys({"!"}, true);
    screen = pane.wait_for("Order sent: BUY 5 AAPL LMT");
    EXPECT_THAT(screen, HasSubstr("Order sent: BUY 5 AAPL LMT"));
    EXPECT_THAT(screen, HasSubstr("submitted"));

    pane.keys({"q"});
    EXPECT_EQ(pane.wait_for_exit(), "0");
    // Quitting cancelled the subscription.
    EXPECT_TRUE(eventually([&] { return tws.market_data_lines() == 0U; }));
}

}  // namespace
}  // namespace quenda
