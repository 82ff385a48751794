// The DXtrade trading operations against the simulator over real sockets: what each one sends,
// what it returns for the simulator's answers and error statuses, and the effects the simulator
// pushes on the session's push channel.

#include <chrono>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "captured_diagnostics.hpp"
#include "dxtrade/auth.hpp"
#include "dxtrade/operations.hpp"
#include "dxtrade/websocket.hpp"
#include "dxtrade/ws_request.hpp"
#include "quenda/diagnostics.hpp"
#include "server.hpp"

namespace quenda::dxtrade {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// The fixture performs the login by hand, without the session code: it loads the page, collects
// cookies and the CSRF token, logs in and opens the push channel. The tests then call the free
// functions in operations with the agent, the base URL and a callable that builds the headers.
// They check the returned value, the request the simulator recorded, the diagnostic lines and the
// pushed text. Each test calls start() first, and creates its diagnostics capture afterwards, so
// that the captured lines come from the operation alone.
constexpr const char* kUser = "demo-user";
constexpr const char* kPassword = "s3cret";
constexpr const char* kAccount = "default:1210000001";

/// A logged-in session on a fresh simulator, with its push channel open and its snapshot read.
class Operations : public ::testing::Test {
  protected:
    // api_statuses maps a request path, without its query, to the error status the simulator
    // answers with. Paths not named there behave normally.
    void start(std::map<std::string, int> api_statuses = {}) {
        dxtrade_sim::Options options;
        options.username = kUser;
        options.password = kPassword;
        options.seed = DXTRADE_SIM_SEED;
        options.faults.api_statuses = std::move(api_statuses);
        std::string error;
        sim_ = dxtrade_sim::Server::start(options, error);
        ASSERT_TRUE(sim_) << error;
        base_ = sim_->base_url();

        // The page has to come first: it sets the first cookies, which the login request sends
        // back, and its body holds the CSRF token.
        auto page = agent_.send(page_request(base_));
        ASSERT_TRUE(page);
        jar_.merge_from_response(*page);
        csrf_ = extract_csrf_token(page->body);
        auto login = agent_.send(login_request(base_, kUser, kPassword, jar_.to_header_string()));
        ASSERT_TRUE(login && login->status == 200);
        // The login's cookies join those of the page, and both the upgrade request and the API
        // headers are built from the merged jar.
        jar_.merge_from_response(*login);

        auto upgrade = build_upgrade_request(base_, jar_.to_header_string());
        ASSERT_TRUE(upgrade);
        auto socket = WebSocket::connect(*upgrade);
        ASSERT_TRUE(socket) << socket.error().display();
        ws_ = std::move(*socket);
        // This takes the initial snapshot off the channel. Left unread, its text could satisfy a
        // marker that a test means for the effect of its own operation. pushed_until() also
        // returns after a timeout, so the marker is checked once more here.
        ASSERT_THAT(pushed_until(R"("type":"QUOTE")"), HasSubstr(R"("type":"QUOTE")"));
    }

    // The callable reads the jar and the token whenever it is invoked, so it follows later changes
    // to them. It holds a pointer to the fixture and must not outlive it.
    operations::Headers headers() {
        return [this] { return api_headers(base_, csrf_, "", jar_.to_header_string()); };
    }

    /// The push channel's text until `marker` arrived, or until two seconds passed.
    std::string pushed_until(std::string_view marker) {
        // Messages are appended to one another, so the result also holds everything that came
        // before the marker, and tests can check earlier pushes in the same text.
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (seen.find(marker) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            // Short reads let the loop look at its deadline again; a marker that never comes costs
            // a little over two seconds at most.
            const WsRead read = ws_->read_for(std::chrono::milliseconds(100));
            if (read.kind == WsRead::Kind::Text) {
                seen += read.text;
            } else if (read.kind != WsRead::Kind::TimedOut) {
                // Anything but text or a timeout ends the wait early. The caller gets what arrived
                // so far and has to check for the marker itself.
                break;
            }
        }
        return seen;
    }

    /// Whatever the push channel carries within a short while.
    std::string pushed_soon() { return pushed_until("\x01never"); }

    // Needs at least one recorded request, which the login in start() provides. It shows only the
    // newest one, so it has to be read before another operation is sent.
    dxtrade_sim::RecordedRequest last_request() const { return sim_->requests().back(); }

    // The ticket is filled by position, so a change in the order of its fields must be repeated
    // here. The first empty optional is the limit price and the last one the instrument id; the
    // limit order test sets both on its copy.
    OrderTicket market(std::string side, double quantity) const {
        return {"EURUSD",     std::move(side), quantity,     "MARKET",
                std::nullopt, "GTC",           std::nullopt, std::nullopt};
    }

    // Members are destroyed in reverse order, so the socket declared below closes before the
    // server stops.
    std::unique_ptr<dxtrade_sim::Server> sim_;
    HttpAgent agent_;
    std::string base_;
    std::string csrf_;
    CookieJar jar_;
    std::unique_ptr<WebSocket> ws_;
};

TEST_F(Operations, MarketOrderIsPreCheckedThenFilledAndPushed) {
    start();
    test::CapturedDiagnostics capture(false);
    const auto answer =
        operations::place_order(agent_, base_, headers(), kAccount, "trk", market("BUY", 2000));
    ASSERT_TRUE(answer) << answer.error().display();
    // The returned text is the server's answer body as it came, not a parsed value.
    EXPECT_THAT(*answer, MatchesRegex(R"(\{"orderId":[0-9]+,"updateOrderId":[0-9]+\})"));

    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 4U);
    // MatchesRegex has to match the whole line, so an additional key such as a price would fail
    // it. The whole quantity is written as 2000 without a decimal point, and the number in the
    // request id lies between 1000 and 9999, followed by the tracking id passed in.
    EXPECT_THAT(lines[0], MatchesRegex(R"(\[order\] payload: \{"accountId":"default:1210000001",)"
                                       R"("directExchange":false,"legs":\[\{"positionEffect":)"
                                       R"("OPENING","ratioQuantity":1,"symbol":"EURUSD"\}\],)"
                                       R"("orderSide":"BUY","orderType":"MARKET","quantity":2000,)"
                                       R"("requestId":"gwt-uid-[1-9][0-9]{3}-trk",)"
                                       R"("timeInForce":"GTC"\})"));
    EXPECT_EQ(lines[1],
              "[order] POST " + base_ + "/api/prospectiveMetrics/orders/single (pre-check)");
    EXPECT_THAT(lines[2], StartsWith("[order] pre-check response: {\"margin\":"));
    EXPECT_EQ(lines[3], "[order] POST " + base_ + "/api/orders/single (order)");

    // Both requests carry the same body and the same header list.
    const auto requests = sim_->requests();
    // The operation sends the pre-check and then the order, so these are the last two requests. No
    // other call may come between the operation and this read.
    const auto& precheck = requests[requests.size() - 2];
    const auto& order = requests.back();
    // The bodies contain a random request id, so they can be equal only if one body was built and
    // sent twice.
    EXPECT_EQ(precheck.body, order.body);
    EXPECT_EQ(precheck.headers, order.headers);
    EXPECT_EQ("[order] payload: " + order.body, lines[0]);

    // The account metrics arrive after the fill and the position list, so waiting for them ensures
    // that both are already in the text.
    const std::string pushed = pushed_until(R"("type":"ACCOUNT_METRICS")");
    EXPECT_THAT(pushed, HasSubstr(R"("status":"FILLED")"));
    EXPECT_THAT(pushed, HasSubstr(R"("type":"POSITIONS")"));
    EXPECT_THAT(pushed, HasSubstr(R"("quantity":102000.0)"));  // onto the seeded 100000
}

TEST_F(Operations, FailedPreCheckStillSendsTheOrderWhoseRefusalComesBack) {
    // Only the pre-check path is set to fail; the order path keeps its normal checks, which is
    // where the 400 below comes from.
    start({{"/api/prospectiveMetrics/orders/single", 500}});
    test::CapturedDiagnostics capture(false);
    // 1500 is no multiple of EURUSD's quantity increment.
    const auto answer =
        operations::place_order(agent_, base_, headers(), kAccount, "", market("SELL", 1500));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), Error::Kind::Http);
    // The message holds the order's own URL and answer body, so the caller sees why the order was
    // refused and not that the pre-check failed.
    EXPECT_EQ(
        answer.error().message(),
        "HTTP 400 from " + base_ +
            R"(/api/orders/single: {"errorCode":"INVALID_QUANTITY","description":"Quantity must be a multiple of 1000.0"})");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 4U);
    // A sale is sent with a negative quantity: SELL 1500 becomes -1500.
    EXPECT_THAT(lines[0], HasSubstr(R"("quantity":-1500,"requestId":"gwt-uid-)"));
    // With an empty tracking id the separating hyphen stays, so the request id ends in one.
    EXPECT_THAT(lines[0], MatchesRegex(R"(.*"gwt-uid-[0-9]{4}-",.*)"));
    // The third of four lines: the failure is logged where the pre-check response would stand, and
    // the line for the real order still follows.
    EXPECT_EQ(lines[2], "[order] pre-check failed (continuing): HTTP status 500 from " + base_ +
                            "/api/prospectiveMetrics/orders/single");
}

TEST_F(Operations, LimitOrderRestsUntilCancelled) {
    start();
    test::CapturedDiagnostics capture(false);
    // Starts from the market ticket and changes it into a limit order. The push then reports
    // PLACED where the market order was FILLED, so there is something left to cancel.
    OrderTicket limit = market("BUY", 1000);
    limit.order_type = "LIMIT";
    limit.limit_price = 1.05;
    // The id that the symbol search returns for EURUSD.
    limit.instrument_id = "3438";
    const auto placed = operations::place_order(agent_, base_, headers(), kAccount, "t", limit);
    ASSERT_TRUE(placed) << placed.error().display();
    EXPECT_THAT(pushed_until(R"("type":"ORDERS")"), HasSubstr(R"("status":"PLACED")"));
    // dump() of a number gives its bare digits, which can go into the cancel URL as they are.
    const std::string id = nlohmann::json::parse(*placed)["orderId"].dump();

    const auto cancelled = operations::cancel_order(agent_, base_, headers(), kAccount, id);
    ASSERT_TRUE(cancelled) << cancelled.error().display();
    // A successful cancel has an empty answer body; an empty string is therefore a success and not
    // a missing result.
    EXPECT_EQ(*cancelled, "");
    EXPECT_EQ(last_request().method, "DELETE");
    // Account and order travel in the query of a DELETE request, with the colon of the account id
    // encoded as %3A.
    EXPECT_EQ(last_request().target,
              "/api/orders/cancel?accountId=default%3A1210000001&orderChainId=" + id);
    EXPECT_THAT(pushed_until(R"("status":"CANCELED")"), HasSubstr(R"("status":"CANCELED")"));

    // Cancelling a second time fails with 404, so a caller that repeats a cancel has to expect an
    // error for an order that is already gone.
    const auto again = operations::cancel_order(agent_, base_, headers(), kAccount, id);
    ASSERT_FALSE(again);
    EXPECT_THAT(again.error().message(),
                StartsWith("HTTP 404 from " + base_ + "/api/orders/cancel?accountId="));
}

TEST_F(Operations, ClosePositionFlattensItAndLeavesAnAbsentAccountOut) {
    start();
    const auto closed = operations::close_position(agent_, base_, headers(), std::string(kAccount),
                                                   "271828182", "EURUSD");
    ASSERT_TRUE(closed) << closed.error().display();
    // No tracking id is passed to this operation, so the request id ends with a random version 4
    // UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
    EXPECT_THAT(
        last_request().body,
        MatchesRegex(
            R"(\{"positionKey":\{"accountId":"default:1210000001","positionCode":"271828182",)"
            R"("symbol":"EURUSD"\},"requestId":"gwt-uid-[0-9]{4}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\})"));
    const std::string pushed = pushed_until(R"("type":"ACCOUNT_METRICS")");
    EXPECT_THAT(pushed, HasSubstr(R"("positionEffect":"CLOSING")"));
    // The other position, in instrument 3406, must still be listed. Without this check, the
    // absence tested next would also hold for a push that carries no position list.
    EXPECT_THAT(pushed,
                HasSubstr(R"("positionKey":{"instrumentId":3406,"positionCode":"314159265"})"));
    EXPECT_THAT(
        pushed,
        Not(HasSubstr(R"("positionKey":{"instrumentId":3438,"positionCode":"271828182"})")));

    // Without an account the key names none; the simulator then uses the session's account, where
    // the position is gone by now.
    const auto again =
        operations::close_position(agent_, base_, headers(), std::nullopt, "271828182", "EURUSD");
    ASSERT_FALSE(again);
    // An absent account leaves the key out altogether. An empty account string in the short locate
    // request behaves differently: there the parameter is sent with an empty value.
    EXPECT_THAT(last_request().body, StartsWith(R"({"positionKey":{"positionCode":"271828182",)"));
    EXPECT_THAT(again.error().message(), HasSubstr("POSITION_NOT_FOUND"));
}

TEST_F(Operations, SearchAndInstrumentInfo) {
    start();
    // The lower-case text finds EURUSD, so the search does not depend on case.
    const auto found = operations::search_symbol(agent_, base_, headers(), "eur");
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_EQ(found->size(), 1U);
    EXPECT_EQ((*found)[0].id, "3438");
    EXPECT_EQ((*found)[0].name, "EURUSD");

    // The reserved characters have to be encoded: a bare & would end the text parameter and begin
    // another. A search that matches nothing is a success with an empty list.
    const auto none = operations::search_symbol(agent_, base_, headers(), "a b&c=d");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(last_request().target, "/api/suggest?text=a%20b%26c%3Dd");

    // The id comes back as text, the lot size as a number. The caller gives only the symbol; the
    // operation adds the time zone offset and the dividend flag to the query.
    const auto info = operations::get_instrument_info(agent_, base_, headers(), "XAUUSD");
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->id, "3406");
    EXPECT_EQ(info->lotSize, 100.0);
    EXPECT_EQ(last_request().target,
              "/api/instruments/info?symbol=XAUUSD&timezoneOffset=-300&withExDividends=true");

    // Unlike a search without matches, an unknown symbol here is an error.
    const auto unknown = operations::get_instrument_info(agent_, base_, headers(), "NOPE");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), Error::Kind::Http);
    EXPECT_THAT(unknown.error().message(), StartsWith("HTTP 404 from "));
}

TEST_F(Operations, SearchFailsOnErrorStatus) {
    // An error status must not be mistaken for an empty search result, so it has to come back as a
    // failure.
    start({{"/api/suggest", 401}});
    const auto found = operations::search_symbol(agent_, base_, headers(), "eur");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind(), Error::Kind::Http);
    EXPECT_THAT(found.error().message(), StartsWith("HTTP 401 from " + base_ + "/api/suggest"));
}

TEST_F(Operations, SubscriptionSendsBothRequestsAndQuotesArrive) {
    start();
    // With true the capture also takes in debug lines, the only trace this operation leaves for
    // its caller.
    test::CapturedDiagnostics capture(true);
    operations::subscribe_quotes(agent_, base_, headers(), {"EURUSD", "AAPL"});
    const auto requests = sim_->requests();
    // The instrument subscription goes out first and the market data request second, with the
    // symbols in the order given.
    EXPECT_EQ(requests[requests.size() - 2].body, R"({"instruments":["EURUSD","AAPL"]})");
    EXPECT_EQ(requests.back().body, R"({"symbolsToAdd":["EURUSD","AAPL"],"symbolsToRemove":[]})");
    // The simulator answers both requests with an empty body, so the response lines end after the
    // colon and the space.
    EXPECT_THAT(capture.lines(),
                ElementsAre("[instruments] PUT " + base_ +
                                "/api/instruments/subscribeInstrumentSymbols body=" +
                                R"({"instruments":["EURUSD","AAPL"]})",
                            "[instruments] subscribe response: ",
                            "[quotes] PUT " + base_ + "/api/marketdata body=" +
                                R"({"symbolsToAdd":["EURUSD","AAPL"],"symbolsToRemove":[]})",
                            "[quotes] marketdata subscribe response: "));
    // The summary is the last of the three kinds to arrive, so the text read up to it already
    // contains the quote and the trade.
    const std::string pushed = pushed_until(R"("type":"SUMMARY")");
    EXPECT_THAT(pushed, AllOf(HasSubstr(R"("type":"QUOTE")"), HasSubstr(R"("type":"TRADE")"),
                              HasSubstr(R"("type":"SUMMARY")")));
}

TEST_F(Operations, SubscriptionFailuresAreOnlyDebugLines) {
    start({{"/api/instruments/subscribeInstrumentSymbols", 401}, {"/api/marketdata", 401}});
    test::CapturedDiagnostics capture(true);
    // An empty symbol list is still sent, as two empty arrays. The failure of the first request
    // does not stop the second, so four lines are expected.
    operations::subscribe_quotes(agent_, base_, headers(), {});
    EXPECT_THAT(capture.lines(),
                ElementsAre(HasSubstr("body={\"instruments\":[]}"),
                            "[instruments] subscribe failed: HTTP status 401 from " + base_ +
                                "/api/instruments/subscribeInstrumentSymbols",
                            HasSubstr("body={\"symbolsToAdd\":[],\"symbolsToRemove\":[]}"),
                            "[quotes] marketdata subscribe failed: HTTP status 401 from " + base_ +
                                "/api/marketdata"));
}

TEST_F(Operations, HistoryReplayArrivesAsOrders) {
    // The fault is set on another path and must leave the history request untouched.
    start({{"/api/shortlocate/issue", 500}});
    test::CapturedDiagnostics capture(true);
    // Both bounds go into the query exactly as given. Success means only that the request was
    // accepted; the orders themselves arrive later on the push channel.
    ASSERT_TRUE(
        operations::request_order_history(agent_, base_, headers(), 1718000000000, 1718000150000));
    EXPECT_THAT(capture.lines(),
                ElementsAre("[orders] POST " + base_ +
                                "/api/orders/historyToOrders?from=1718000000000&to=1718000150000",
                            "[orders] historyToOrders request accepted"));
    EXPECT_THAT(pushed_until(R"("type":"ORDERS")"), HasSubstr(R"("orderChainId":"48213377")"));
}

TEST_F(Operations, FailedHistoryRequestIsAnHttpError) {
    start({{"/api/orders/historyToOrders", 500}});
    // Built after start(), because base_ is empty until the server runs.
    const std::string url = base_ + "/api/orders/historyToOrders?from=0&to=1";
    test::CapturedDiagnostics capture(true);
    const auto refused = operations::request_order_history(agent_, base_, headers(), 0, 1);
    ASSERT_FALSE(refused);
    // The returned error carries the answer body, while the debug line below stops after the
    // status and the URL.
    EXPECT_EQ(refused.error(),
              Error::http("HTTP 500 from " + url +
                          R"(: {"errorCode":"SIMULATED_FAILURE","description":)"
                          R"("Simulated failure of /api/orders/historyToOrders"})"));
    EXPECT_THAT(capture.lines(),
                ElementsAre("[orders] POST " + url,
                            "[orders] historyToOrders failed: HTTP status 500 from " + url));

    // A server that is gone: the transport failure.
    sim_.reset();
    // base_ still holds the address of the server that was just stopped. The kind is Http here as
    // well, so it does not separate a refusal from a lost connection.
    const auto unreachable = operations::request_order_history(agent_, base_, headers(), 0, 1);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind(), Error::Kind::Http);
}

TEST_F(Operations, ShortLocateLifecycle) {
    start();
    ASSERT_TRUE(operations::request_short_locate(agent_, base_, headers(), kAccount, "AAPL", 300));
    EXPECT_EQ(last_request().target,
              "/api/shortlocate/issue?accountId=default%3A1210000001&symbol=AAPL&quantity=300");
    // The quote is the last push of a new locate, so waiting for it brings in the destinations and
    // the PENDING status that precede it.
    std::string pushed = pushed_until(R"("type":"SHORT_LOCATE_QUOTE")");
    EXPECT_THAT(pushed,
                AllOf(HasSubstr(R"("type":"SHORT_LOCATE_DESTINATIONS")"),
                      HasSubstr(R"("status":"PENDING")"), HasSubstr(R"("status":"QUOTED")")));

    // The simulator numbers its locates from SL-1, and the next request below becomes SL-2.
    ASSERT_TRUE(operations::accept_short_locate(agent_, base_, headers(), kAccount, "SL-1"));
    EXPECT_THAT(pushed_until(R"("type":"SHORT_LOCATE_STATUS")"),
                HasSubstr(R"("status":"ACCEPTED")"));

    // The locate is known but no longer open, so the answer is 409; the unknown id at the end of
    // the test gives 404.
    const auto twice = operations::accept_short_locate(agent_, base_, headers(), kAccount, "SL-1");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().kind(), Error::Kind::Http);
    EXPECT_EQ(twice.error().message(), "Short locate accept failed: HTTP status 409 from " + base_ +
                                           "/api/shortlocate/accept?accountId=default%3A1210000001"
                                           "&locateId=SL-1");

    // SL-1 has been accepted and cannot be declined any more, so declining needs a locate of its
    // own.
    ASSERT_TRUE(operations::request_short_locate(agent_, base_, headers(), kAccount, "AAPL", 10));
    ASSERT_TRUE(operations::decline_short_locate(agent_, base_, headers(), kAccount, "SL-2"));
    EXPECT_THAT(pushed_until(R"("status":"DECLINED")"), HasSubstr(R"("status":"DECLINED")"));

    const auto unknown =
        operations::decline_short_locate(agent_, base_, headers(), kAccount, "SL-99");
    ASSERT_FALSE(unknown);
    EXPECT_THAT(unknown.error().message(),
                StartsWith("Short locate decline failed: HTTP status 404 from "));
}

TEST_F(Operations, ShortLocateIssueErrorsLeaveTheAnswerBodyOut) {
    start();
    test::CapturedDiagnostics capture(true);
    // No account and a negative quantity: both reach the server as they are, which refuses them.
    const auto refused = operations::request_short_locate(agent_, base_, headers(), "", "AAPL", -5);
    ASSERT_FALSE(refused);
    EXPECT_EQ(last_request().target, "/api/shortlocate/issue?accountId=&symbol=AAPL&quantity=-5");
    // The message ends with the URL. The operation's name stands in front, so issue, accept and
    // decline failures can be told apart by their text.
    EXPECT_EQ(refused.error().message(), "Short locate issue failed: HTTP status 400 from " +
                                             base_ +
                                             "/api/shortlocate/issue?accountId=&symbol=AAPL"
                                             "&quantity=-5");
    // Exactly two lines: the request and its failure, with no line for the answer body.
    EXPECT_THAT(capture.lines(), ElementsAre(StartsWith("[sls] POST "),
                                             StartsWith("[sls] issue failed: HTTP status 400")));
}

}  // namespace
}  // namespace quenda::dxtrade
