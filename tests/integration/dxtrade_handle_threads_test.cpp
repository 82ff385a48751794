// One DXtrade handle used from several threads at once against the simulator while the stream
// thread delivers the pushes; also run under ThreadSanitizer.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "captured_diagnostics.hpp"
#include "dxtrade/connect.hpp"
#include "dxtrade/handle.hpp"
#include "quenda/diagnostics.hpp"
#include "server.hpp"

namespace quenda::dxtrade {
namespace {

using namespace std::chrono_literals;

// SetUp() connects one session and starts its stream, and the tests then share that one handle
// among threads that trade, switch accounts and query. The main thread is the only reader of the
// event receiver. Account switches race with orders on purpose, so the helper that cancels an
// order must not assume which account it landed on. Shutdown has a fixed order: the server goes
// first, which ends the stream thread, and then the thread is joined.
constexpr const char* kUser = "demo-user";
constexpr const char* kPassword = "pw";
constexpr const char* kFirst = "default:1210000001";
constexpr const char* kSecond = "default:1210000002";
constexpr int kRounds = 6;

class HandleThreads : public ::testing::Test {
  protected:
    // A fatal failure here skips the test body but not TearDown(), so TearDown() has to cope with
    // a stream that was never started.
    void SetUp() override {
        dxtrade_sim::Options options;
        options.username = kUser;
        options.password = kPassword;
        options.seed = DXTRADE_SIM_SEED;
        std::string error;
        sim_ = dxtrade_sim::Server::start(options, error);
        ASSERT_TRUE(sim_) << error;
        Config config;
        config.broker.base_url = sim_->base_url();
        auto session = connect_with(config, Credentials{kUser, kPassword});
        ASSERT_TRUE(session) << session.error().display();
        session_.emplace(std::move(*session));
        auto stream = std::move(*session_->streamer).start();
        ASSERT_TRUE(stream) << stream.error().display();
        stream_.emplace(std::move(*stream));
    }

    // The server going away ends the stream thread.
    void TearDown() override {
        sim_.reset();
        // The receiver test joins the thread itself, and joining a thread twice is an error, hence
        // the joinable() check.
        if (stream_ && stream_->thread.joinable()) {
            stream_->thread.join();
        }
    }

    // Called from several threads at once; it only reads session_, which stays as SetUp() left it.
    DxTradeHandle& handle() { return dynamic_cast<DxTradeHandle&>(*session_->handle); }

    // Places a working order and cancels it on whichever account it went to (another thread may
    // switch accounts in between).
    void place_and_cancel() {
        const auto placed =
            handle().place_order("GBPUSD", "BUY", 1000, "LIMIT", 1.0, "GTC", std::nullopt, "3440");
        ASSERT_TRUE(placed) << placed.error().display();
        // The answer carries the order id as a number, while cancel_order takes it as text.
        const std::string chain =
            std::to_string(nlohmann::json::parse(*placed).at("orderId").get<long long>());
        // If the order went to the second account, the first cancel fails and the second one
        // succeeds. Both name their account explicitly, so a switch in the meantime does not
        // matter.
        EXPECT_TRUE(handle().cancel_order(kFirst, chain) || handle().cancel_order(kSecond, chain))
            << chain;
    }

    // Declared first and so destroyed last, after the session and the stream whose threads write
    // to it.
    test::CapturedDiagnostics capture_{
        true};  // debug lines from every thread, kept off the terminal
    std::unique_ptr<dxtrade_sim::Server> sim_;
    std::optional<BrokerSession> session_;
    std::optional<EventStream> stream_;
};

TEST_F(HandleThreads, OperationsFromSeveralThreadsWhileTheStreamIsRead) {
    // One count per worker; each lowers it as its last step, and the main thread reads events
    // until it is zero.
    std::atomic<int> running{3};
    std::vector<std::thread> workers;
    workers.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            place_and_cancel();
        }
        --running;
    });
    workers.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Even rounds go to the second account and odd ones back to the first, so every call
            // is a real change of account.
            const char* account = i % 2 == 0 ? kSecond : kFirst;
            EXPECT_TRUE(handle().switch_account(account));
            EXPECT_TRUE(handle().account_id());
        }
        --running;
    });
    workers.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_TRUE(handle().subscribe_quotes({"EURUSD", "XAUUSD"}));
            EXPECT_TRUE(handle().search_symbol("EUR"));
            EXPECT_TRUE(handle().get_instrument_info("GBPUSD"));
            EXPECT_TRUE(handle().request_order_history(0, 1));
            EXPECT_EQ(handle().auth_headers().size(), 16U);
        }
        --running;
    });

    int cancellations = 0;
    while (running > 0) {
        auto event = stream_->events.recv_timeout(100ms);
        // A timeout yields no event; the null pointer then skips the body, and the loop looks at
        // the count again.
        if (const auto* orders = event ? std::get_if<event::Orders>(&*event) : nullptr) {
            for (const Order& order : orders->orders) {
                cancellations += order.status == "CANCELED" ? 1 : 0;
            }
        }
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    // Not compared with kRounds: the loop stops once the workers are done, and the last pushes may
    // still be on their way.
    EXPECT_GT(cancellations, 0);
    // One upgrade for the whole test means that no account switch opened a second push channel.
    EXPECT_EQ(sim_->upgrades(), 1);
}

TEST_F(HandleThreads, ReceiverDroppedWhileAnotherThreadTrades) {
    std::atomic<bool> stop{false};
    std::thread trader([&] {
        while (!stop) {
            place_and_cancel();
        }
    });
    // A first event proves that the stream is delivering before its receiver is taken away.
    ASSERT_TRUE(stream_->events.recv_timeout(5s));
    { auto gone = std::move(stream_->events); }
    stream_->thread.join();  // at the trader's next push
    // Only after the join: the stream thread notices the missing receiver when it has something to
    // deliver, and the trader's orders cause those pushes.
    stop = true;
    trader.join();
    // The handle outlives its stream.
    EXPECT_TRUE(handle().switch_account(kSecond));
    place_and_cancel();
}

}  // namespace
}  // namespace quenda::dxtrade
