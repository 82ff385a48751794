// The DXtrade handle of a connected session against the simulator: account switching (a refused
// switch fails and keeps the account), and the operations' effects arriving as broker events.

#include <chrono>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "captured_diagnostics.hpp"
#include "dxtrade/connect.hpp"
#include "dxtrade/handle.hpp"
#include "quenda/diagnostics.hpp"
#include "server.hpp"

namespace quenda::dxtrade {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The tests log in through connect_to(), take the concrete handle out of the session and check an
// operation from up to three sides: its returned result, the request the simulator recorded, and
// the event that comes back on the stream. The first test never starts the streamer and looks only
// at results and requests; the second starts it and reads events until all expected effects were
// seen. Destroying the simulator serves two purposes: it makes the server unreachable, and it lets
// the stream thread end so that it can be joined.
constexpr const char* kUser = "demo-user";
constexpr const char* kPassword = "pw";

// The credentials match those in connect_to(). The check is EXPECT because gtest's ASSERT macros
// work only in functions returning void; on a failed start the caller therefore receives a null
// pointer.
std::unique_ptr<dxtrade_sim::Server> start_sim(dxtrade_sim::Faults faults = {}) {
    dxtrade_sim::Options options;
    options.username = kUser;
    options.password = kPassword;
    options.seed = DXTRADE_SIM_SEED;
    options.faults = std::move(faults);
    std::string error;
    auto server = dxtrade_sim::Server::start(options, error);
    EXPECT_TRUE(server) << error;
    return server;
}

// Hands back the Result unchecked, so that the calling test can print the connect error itself.
Result<BrokerSession> connect_to(const dxtrade_sim::Server& sim) {
    Config config;
    config.broker.base_url = sim.base_url();
    return connect_with(config, Credentials{kUser, kPassword});
}

/// The body of the last order the simulator received.
std::string last_order_body(const dxtrade_sim::Server& sim) {
    // Searched from the newest request backwards with an exact match on the path. The pre-check
    // goes to a path with the same ending, /api/prospectiveMetrics/orders/single, and must not be
    // taken for the order.
    const auto requests = sim.requests();
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
        if (it->target == "/api/orders/single") {
            return it->body;
        }
    }
    // Without any order the text is empty, which fails the callers' StartsWith checks.
    return {};
}

TEST(DxTradeHandle, RefusedSwitchFailsAndKeepsTheAccount) {
    dxtrade_sim::Faults faults;
    faults.switch_forbidden = true;
    auto sim = start_sim(faults);
    auto session = connect_to(*sim);  // no configured account: the current one, no switch error
    ASSERT_TRUE(session) << session.error().display();
    // The cast to a reference throws if the session holds another kind of handle. The reference is
    // valid only as long as the session keeps that handle.
    auto& handle = dynamic_cast<DxTradeHandle&>(*session->handle);
    EXPECT_STREQ(handle.broker_name(), "dxtrade");

    test::CapturedDiagnostics capture(false);
    const auto refused = handle.switch_account("default:1210000002");
    ASSERT_FALSE(refused);
    // The colon of the account id appears as %3A in the URL, and the server's answer body follows
    // the URL unchanged.
    EXPECT_EQ(
        refused.error(),
        Error::http("HTTP 403 from " + sim->base_url() +
                    "/api/accounts/switch?accountId=default%3A1210000002: "
                    R"({"errorCode":"FORBIDDEN","description":"Account switch is not allowed"})"));
    // The handle may take over a new account only once the server has agreed to it. The order
    // placed next shows that the old id is also the one sent out.
    EXPECT_EQ(handle.account_id(), "default:1210000001");
    ASSERT_TRUE(handle.place_order("EURUSD", "BUY", 1000, "MARKET", std::nullopt, "GTC",
                                   std::nullopt, std::nullopt));
    EXPECT_THAT(last_order_body(*sim), StartsWith(R"({"accountId":"default:1210000001",)"));
    // The request id ends with the push channel's tracking id.
    EXPECT_THAT(last_order_body(*sim), HasSubstr("-" + handle.tracking_id() + "\""));

    // A server that cannot be reached: a transport error, and still the old account.
    sim.reset();
    // No HTTP status exists here, yet the error kind is the same Http as for the 403 above.
    const auto unreachable = handle.switch_account("default:1210000002");
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind(), Error::Kind::Http);
    EXPECT_EQ(handle.account_id(), "default:1210000001");
    EXPECT_EQ(handle.request_order_history(0, 1).error().kind(), Error::Kind::Http);
    EXPECT_TRUE(handle.subscribe_quotes({"EURUSD"}));
}

TEST(DxTradeHandle, OperationsTakeEffectOnTheSwitchedAccountAndArriveAsEvents) {
    auto sim = start_sim();
    auto session = connect_to(*sim);
    ASSERT_TRUE(session) << session.error().display();
    auto& handle = dynamic_cast<DxTradeHandle&>(*session->handle);
    // start() is called on an rvalue and uses the streamer up, so a session's stream can be
    // started once.
    auto stream = std::move(*session->streamer).start();
    ASSERT_TRUE(stream) << stream.error().display();

    ASSERT_TRUE(handle.switch_account("default:1210000002"));
    EXPECT_EQ(handle.account_id(), "default:1210000002");
    const auto placed =
        handle.place_order("GBPUSD", "SELL", 3000, "LIMIT", 9.5, "DAY", std::nullopt, "3440");
    ASSERT_TRUE(placed) << placed.error().display();
    EXPECT_THAT(last_order_body(*sim), StartsWith(R"({"accountId":"default:1210000002",)"));
    ASSERT_TRUE(handle.subscribe_quotes({"XAUUSD"}));
    ASSERT_TRUE(handle.request_short_locate("AAPL", 100));
    // SL-1 is the locate created by the request just above, so the order of these calls matters.
    // Once it is accepted, declining it is a conflict, which gives the 409 below.
    ASSERT_TRUE(handle.accept_short_locate("SL-1"));
    const auto declined = handle.decline_short_locate("SL-1");
    ASSERT_FALSE(declined);
    EXPECT_THAT(declined.error().message(),
                StartsWith("Short locate decline failed: HTTP status 409"));

    // The pushes of this session's channel: the placed order (the channel still speaks for the
    // first account, so it names the order's own), the quote, and the locate's way to accepted.
    bool order_seen = false;
    bool quote_seen = false;
    ShortLocateStatus last_status = ShortLocateStatus::Pending;
    // The three effects may arrive in any order and among other events. The short receive timeout
    // returns control to the loop, so a missing event ends the wait after about five seconds and
    // not in a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(order_seen && quote_seen && last_status == ShortLocateStatus::Accepted) &&
           std::chrono::steady_clock::now() < deadline) {
        auto event = stream->events.recv_timeout(std::chrono::milliseconds(200));
        if (!event) {
            continue;
        }
        if (const auto* orders = std::get_if<event::Orders>(&*event)) {
            for (const Order& order : orders->orders) {
                // A sold quantity arrives negative, so SELL 3000 is looked for as -3000. The |=
                // keeps an earlier match when a later event no longer holds the order.
                order_seen |= order.instrument == "GBPUSD" && order.quantity == -3000.0 &&
                              order.status == "PLACED";
            }
        } else if (const auto* price = std::get_if<event::PriceUpdate>(&*event)) {
            quote_seen |= price->quote.symbol == "XAUUSD";
        } else if (const auto* locate = std::get_if<event::ShortLocateUpdate>(&*event)) {
            EXPECT_EQ(locate->request.id, "SL-1");
            // Only the latest status is kept, so intermediate states pass by and the loop waits
            // for Accepted.
            last_status = locate->request.status;
        }
    }
    EXPECT_TRUE(order_seen);
    EXPECT_TRUE(quote_seen);
    EXPECT_EQ(last_status, ShortLocateStatus::Accepted);

    // This has to come before the join: the stream thread ends when its server goes away, and
    // otherwise the join would block.
    sim.reset();
    stream->thread.join();
}

}  // namespace
}  // namespace quenda::dxtrade
