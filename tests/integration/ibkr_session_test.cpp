// The Interactive Brokers backend against the TWS-like gateway simulator: connect and its first
// snapshot, the guard, connection failures, order entry, cancellation and lookups.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "captured_diagnostics.hpp"
#include "ibkr/handle.hpp"
#include "quenda/diagnostics.hpp"
#include "quenda/ibkr/connect.hpp"
#include "tws_sim_fixture.hpp"

namespace quenda {
namespace {

using test::ibkr_config;
using test::TwsSim;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The two accounts hold different symbols and different summary values, so a snapshot that mixes
// them up shows at once. DU111 comes first and is the fallback account, while MSFT with quantity 0
// stands for a closed position.
constexpr std::string_view kTwoAccounts = R"(
account DU111
account DU222
next-order-id 100
position DU222 AAPL -20 12.5
position DU222 MSFT 0 400
position DU111 TSLA 5 200
position DU222 IBM 10 150
order DU222 7 BUY 100 AAPL LMT 150.25 GTC
order DU111 8 SELL 5 MSFT STP 400 DAY status=PreSubmitted
summary DU222 NetLiquidation 250.50 USD
summary DU222 EquityWithLoanValue 240 USD
summary DU111 NetLiquidation 999 USD
)";

std::vector<std::string> ids(const std::vector<Account>& accounts) {
    std::vector<std::string> out;
    for (const auto& account : accounts) {
        out.push_back(account.id);
    }
    return out;
}

TEST(IbkrSession, ConnectTakesTheSnapshotOfTheConfiguredAccount) {
    TwsSim sim(kTwoAccounts);
    test::CapturedDiagnostics capture(false);
    auto session = ibkr::connect(ibkr_config(sim.address(), 41, "DU222"));
    ASSERT_TRUE(session) << session.error().display();
    const auto lines = capture.lines();
    // The count is exact: a clean connect writes these two lines and nothing else.
    ASSERT_EQ(lines.size(), 2u);
    // The exact id sequence is the client-id test's concern.
    EXPECT_THAT(lines[0], ::testing::StartsWith("[ibkr] connecting to " + sim.address() +
                                                " with client_id="));
    EXPECT_EQ(lines[1], "[ibkr] connected successfully (server_version=178)");

    const AppState& state = session->state;
    // A successful connect fills the state but leaves its status at Disconnected.
    EXPECT_EQ(state.status(), "Disconnected");
    EXPECT_THAT(ids(state.accounts()), ElementsAre("DU111", "DU222"));
    ASSERT_TRUE(state.current_account());
    EXPECT_EQ(state.current_account()->id, "DU222");
    // DU222 counts as a paper account, which is why this connect passes the guard without
    // allow_live. The guard test uses U1234567 for the opposite case.
    EXPECT_EQ(state.current_account()->paperMoney, true);

    // Only DU222's positions, the closed one left out, in TWS's order.
    ASSERT_EQ(state.positions().size(), 2u);
    // The uid joins the account and the contract id, so the same contract held in two accounts
    // gives two different uids.
    EXPECT_EQ(state.positions()[0].uid, "DU222-265598");
    EXPECT_EQ(state.positions()[0].quantity, -20);
    // The cost is the size of the position times its average price, without the sign: 20 times
    // 12.5 is 250 for this short position. The costBasis stays the price of one share.
    EXPECT_EQ(state.positions()[0].cost, 250);
    EXPECT_EQ(state.positions()[0].costBasis, 12.5);
    EXPECT_EQ(state.positions()[1].symbol, "IBM");

    // Every open order of the login, whatever its account.
    ASSERT_EQ(state.orders().size(), 2u);
    const Order& limit = state.orders()[0];
    EXPECT_EQ(limit.orderId, "7");
    EXPECT_EQ(limit.account, "DU222");
    EXPECT_EQ(limit.instrument, "AAPL");
    // The codes of the book are translated: LMT becomes LIMIT and STP becomes STOP. An order
    // listed without a status arrives as WORKING, and PreSubmitted becomes PENDING.
    EXPECT_EQ(limit.type, "LIMIT");
    EXPECT_EQ(limit.side, "BUY");
    EXPECT_EQ(limit.tif, "GTC");
    EXPECT_EQ(limit.status, "WORKING");
    EXPECT_EQ(limit.quantity, 100);
    EXPECT_EQ(limit.limitPrice, 150.25);
    EXPECT_EQ(state.orders()[1].account, "DU111");
    EXPECT_EQ(state.orders()[1].type, "STOP");
    EXPECT_EQ(state.orders()[1].status, "PENDING");

    ASSERT_TRUE(state.metrics());
    EXPECT_EQ(state.metrics()->netLiquidation, 250.5);
    // Equity is taken from EquityWithLoanValue, which the book sets to 240 so that it cannot be
    // confused with the net liquidation of 250.50.
    EXPECT_EQ(state.metrics()->equity, 240);
    EXPECT_EQ(state.metrics()->openPl, 1234.5);
    EXPECT_EQ(state.metrics()->dayClosedPl, 0);
    // A value that is not known stays empty instead of turning into zero, unlike dayClosedPl
    // above, which is really 0.
    EXPECT_EQ(state.metrics()->settledFunds, std::nullopt);

    EXPECT_STREQ(session->handle->broker_name(), "ibkr");
}

TEST(IbkrSession, CurrentAccountIsTheFirstUnlessTheConfiguredOneIsManaged) {
    TwsSim sim(kTwoAccounts);
    test::CapturedDiagnostics capture(false);
    // The three cases are an id the login does not manage, no id at all, and a managed id in the
    // wrong case. The last one shows that ids are compared case-sensitively, so du222 does not
    // select DU222.
    for (const std::optional<std::string>& configured :
         {std::optional<std::string>("U999"), std::optional<std::string>(),
          std::optional<std::string>("du222")}) {
        // The same configured id can be used in each pass, because a connect adds a counter to it
        // and so gets a client id of its own.
        auto session = ibkr::connect(ibkr_config(sim.address(), 51, configured));
        ASSERT_TRUE(session) << session.error().display();
        EXPECT_EQ(session->state.current_account()->id, "DU111");
        // The positions and the metrics have to follow the fallback as well: TSLA and 999 belong
        // to DU111, and nothing of DU222 may appear.
        ASSERT_EQ(session->state.positions().size(), 1u);
        EXPECT_EQ(session->state.positions()[0].symbol, "TSLA");
        EXPECT_EQ(session->state.metrics()->netLiquidation, 999);
    }
}

TEST(IbkrSession, LiveAccountGuard) {
    TwsSim sim("account U1234567\nposition U1234567 AAPL 5 100\n");
    test::CapturedDiagnostics capture(false);
    // Neither an account nor allow_live is given here, so the guard judges the first managed
    // account and the connect gives an error instead of a session.
    auto refused = ibkr::connect(ibkr_config(sim.address(), 61));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error::live_account_guard("U1234567", false));
    EXPECT_EQ(refused.error().display(),
              "live account guard: account U1234567 is not a paper account "
              "(paperMoney=Some(false)). Set allow_live = true to trade on live accounts.");

    // The last argument sets allow_live, the only difference that matters from the refused call.
    // The empty account keeps U1234567 as the current one.
    auto allowed = ibkr::connect(ibkr_config(sim.address(), 61, std::nullopt, true));
    ASSERT_TRUE(allowed) << allowed.error().display();
    EXPECT_EQ(allowed->state.positions().size(), 1u);
}

TEST(IbkrSession, EmptyBookAppliesNoPositionsOrOrders) {
    TwsSim sim("account DU1\n");
    test::CapturedDiagnostics capture(false);
    auto session = ibkr::connect(ibkr_config(sim.address(), 71));
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_TRUE(session->state.positions().empty());
    EXPECT_TRUE(session->state.orders().empty());
    // Metrics are present even though this book has no summary lines, so callers cannot take their
    // presence as a sign of account data.
    EXPECT_TRUE(session->state.metrics());
}

// A loopback port on which nothing listens.
unsigned short closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The address is zeroed, so the port is 0 and bind lets the system pick a free one. The socket
    // is never put into listening state, and it is closed before the number is returned, so a
    // connect to that port is refused.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The length goes in as the size of the buffer and is overwritten with the size of the
    // address, so it must be set before the call. The address then holds the port the system
    // chose, in network byte order.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(IbkrSession, ConnectionFailuresCarryTheirHints) {
    test::CapturedDiagnostics capture(false);
    const std::string refused_address = fmt::format("127.0.0.1:{}", closed_port());
    auto refused = ibkr::connect(ibkr_config(refused_address, 81));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), Error::Kind::Config);
    // The text is checked in pieces because the client id in the middle depends on how many
    // connects this process has made before.
    EXPECT_THAT(refused.error().message(),
                ::testing::StartsWith("Failed to connect to TWS/Gateway at " + refused_address +
                                      " (client_id="));
    EXPECT_THAT(refused.error().message(), HasSubstr("Connection refused"));
    EXPECT_THAT(refused.error().message(),
                ::testing::EndsWith(" \u2014 is TWS/Gateway running and accepting API "
                                    "connections?"));

    sim::tws::Options closing;
    // Here the connection is accepted and then closed during the handshake. The hint must differ
    // from the one for a refused connection, since the gateway is running in this case.
    closing.close_during_handshake = true;
    TwsSim closing_sim("account DU1\n", closing);
    auto reset = ibkr::connect(ibkr_config(closing_sim.address(), 81));
    ASSERT_FALSE(reset);
    EXPECT_THAT(reset.error().message(),
                ::testing::EndsWith(" \u2014 TWS/Gateway may have rejected the connection "
                                    "(duplicate client_id, or handshake failed). Check that TWS "
                                    "is running and API connections are enabled."));

    sim::tws::Options no_accounts;
    // The handshake succeeds this time but the list of accounts is empty. That is an error of its
    // own with a fixed text, so the whole value can be compared.
    no_accounts.no_accounts = true;
    TwsSim empty_sim("account DU1\n", no_accounts);
    auto none = ibkr::connect(ibkr_config(empty_sim.address(), 81));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), Error::config("No managed accounts returned by TWS"));
}

TEST(IbkrSession, PlaceAndCancelOrders) {
    TwsSim sim(kTwoAccounts);
    test::CapturedDiagnostics capture(false);
    auto session = ibkr::connect(ibkr_config(sim.address(), 91, "DU222"));
    ASSERT_TRUE(session) << session.error().display();
    BrokerHandle& handle = *session->handle;

    auto placed =
        handle.place_order("AAPL", "BUY", 3, "LIMIT", 1.5, "GTC", std::nullopt, std::nullopt);
    ASSERT_TRUE(placed) << placed.error().display();
    // The number comes from the next-order-id line of the book, and each accepted order takes the
    // next one.
    EXPECT_EQ(*placed, "Order 100 submitted");
    auto orders = handle.get_orders();
    ASSERT_TRUE(orders);
    // The order's own updates may still be arriving while the snapshot is read; its last entry
    // is the book's.
    const auto working = std::find_if(orders->rbegin(), orders->rend(),
                                      [](const Order& o) { return o.orderId == "100"; });
    ASSERT_NE(working, orders->rend());
    // The call to place_order names no account, so the order has to go to the current one, here
    // DU222.
    EXPECT_EQ(working->account, "DU222");
    EXPECT_EQ(working->limitPrice, 1.5);
    EXPECT_EQ(working->tif, "GTC");
    EXPECT_EQ(working->status, "WORKING");

    // The account argument plays no part in a cancellation. The id is parsed as a number, so a
    // leading plus sign is accepted and +100 means order 100.
    EXPECT_EQ(handle.cancel_order("ignored", "+100"), "Order 100 cancelled");
    // A cancelled order has to vanish from the list altogether, not stay in it with another
    // status.
    orders = handle.get_orders();
    EXPECT_TRUE(std::none_of(orders->begin(), orders->end(),
                             [](const Order& o) { return o.orderId == "100"; }));

    // TWS answers the cancellation of an order it does not know with an error, not a status.
    EXPECT_EQ(handle.cancel_order("", "999"),
              tl::unexpected(Error::config(
                  "Failed to cancel order: OrderId 999 that needs to be cancelled is not found.")));
    // Unlike the plus sign, a leading space, a fraction and an empty text are rejected. The last
    // id is one above 2147483647, the largest 32-bit signed value, so it must be refused and not
    // wrap around.
    for (const char* invalid : {" 100", "1.5", "", "2147483648"}) {
        EXPECT_EQ(handle.cancel_order("", invalid),
                  tl::unexpected(Error::config(fmt::format("Invalid order ID: {}", invalid))));
    }

    // A marketable order fills at once and leaves a position.
    EXPECT_EQ(
        handle.place_order("TSLA", "BUY", 2, "MARKET", 1.0, "DAY", std::nullopt, std::nullopt),
        "Order 101 submitted");
    auto positions = handle.get_positions();
    ASSERT_TRUE(positions);
    // In the book TSLA belongs only to DU111, with 5 shares. A quantity of 2 can therefore come
    // only from the order just filled for DU222.
    EXPECT_TRUE(std::any_of(positions->begin(), positions->end(), [](const Position& p) {
        return p.symbol == "TSLA" && p.quantity == 2;
    }));
    // Stop orders can be read but not placed: the snapshot shows the one in the book as STOP,
    // while place_order turns the same type down.
    EXPECT_EQ(handle.place_order("TSLA", "BUY", 2, "STOP", 1.0, "DAY", std::nullopt, std::nullopt),
              tl::unexpected(Error::config("Unsupported order type: STOP")));
}

TEST(IbkrSession, CancellationOfAnOrderTwsForgot) {
    sim::tws::Options options;
    // This is the id the first order will get, since the book starts numbering at 100. The two
    // values must be kept in step.
    options.forgotten_orders = {100};
    TwsSim sim(kTwoAccounts, options);
    test::CapturedDiagnostics capture(false);
    auto session = ibkr::connect(ibkr_config(sim.address(), 95, "DU222"));
    ASSERT_TRUE(session) << session.error().display();
    ASSERT_EQ(session->handle->place_order("AAPL", "SELL", 1, "LIMIT", 999.0, "DAY", std::nullopt,
                                           std::nullopt),
              "Order 100 submitted");
    // Having placed the order in this session does not help: the outcome is decided by what TWS
    // answers, and the error is the same as for an id it never knew.
    EXPECT_EQ(session->handle->cancel_order("", "100"),
              tl::unexpected(Error::config(
                  "Failed to cancel order: OrderId 100 that needs to be cancelled is not found.")));
}

TEST(IbkrSession, LookupsAndAccountSwitch) {
    TwsSim sim(kTwoAccounts);
    test::CapturedDiagnostics capture(false);
    auto session = ibkr::connect(ibkr_config(sim.address(), 101, "DU222"));
    ASSERT_TRUE(session) << session.error().display();
    BrokerHandle& handle = *session->handle;

    // Part of a symbol is enough for a search. The instrument lookup below is given the full
    // symbol and fails for an unknown one.
    auto found = handle.search_symbol("MSF");
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_FALSE(found->empty());
    EXPECT_EQ(found->front(), (SymbolSuggest{"272093", "MSFT", "MICROSOFT CORP", "Stock"}));

    auto apple = handle.get_instrument_info("AAPL");
    ASSERT_TRUE(apple) << apple.error().display();
    EXPECT_EQ(apple->id, "265598");
    EXPECT_EQ(apple->symbol, "AAPL");
    EXPECT_EQ(apple->description, "APPLE INC");
    EXPECT_EQ(apple->type, "Stock");
    EXPECT_EQ(apple->currency, "USD");
    EXPECT_EQ(apple->priceIncrement, 0.01);
    EXPECT_TRUE(apple->tradingHours);

    auto unknown = handle.get_instrument_info("NOPE");
    ASSERT_FALSE(unknown);
    EXPECT_THAT(unknown.error().message(), ::testing::StartsWith("Contract details failed: "));

    // Closing by position id is refused whatever the id is, and the message names the symbol and
    // the call to use instead.
    EXPECT_EQ(handle.close_position("265598", "AAPL"),
              tl::unexpected(Error::config("Use close_symbol_position for AAPL instead")));

    ASSERT_TRUE(handle.switch_account("DU111"));
    // Positions are filtered by the current account at the time of the call, so the switch takes
    // effect without a new connect.
    auto positions = handle.get_positions();
    ASSERT_TRUE(positions);
    ASSERT_EQ(positions->size(), 1u);
    EXPECT_EQ(positions->front().accountId, "DU111");
    // The switch is not checked against the managed accounts. An unknown id is accepted and simply
    // matches no positions, so the result is an empty list and not an error.
    ASSERT_TRUE(handle.switch_account("U404"));
    EXPECT_EQ(handle.get_positions(), std::vector<Position>{});
    EXPECT_EQ(handle.place_order("AAPL", "BUY", 1, "LIMIT", 1.0, "DAY", std::nullopt, std::nullopt),
              "Order 100 submitted");

    // This error is of the http kind, while the other refusals in this test are of the config
    // kind, so code that looks at the kind sees a difference.
    EXPECT_EQ(handle.request_short_locate("AAPL", 100),
              tl::unexpected(Error::http("Short locate not supported")));
    EXPECT_TRUE(handle.subscribe_quotes({"AAPL"}));
    EXPECT_TRUE(handle.request_order_history(0, 1));
}

TEST(IbkrSession, LookupsOnAConnectionThatEndedFail) {
    // The optional lets the test destroy the gateway while the session lives on. It is built in
    // place, so the simulator does not have to be movable.
    std::optional<TwsSim> sim(std::in_place, kTwoAccounts);
    test::CapturedDiagnostics capture(false);
    auto session = ibkr::connect(ibkr_config(sim->address(), 105));
    ASSERT_TRUE(session) << session.error().display();
    auto& handle = dynamic_cast<ibkr::IbkrHandle&>(*session->handle);
    // Holding the client gives the test something to poll, since the handle's own calls would only
    // show the loss through their errors.
    const auto client = handle.client().value();

    // The gateway goes away; wait (bounded) until the client has seen the connection end.
    sim.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (client->is_connected() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The lookups below would succeed or wait on a connection that is still up, so the test stops
    // here if the client never noticed the end.
    ASSERT_FALSE(client->is_connected());

    const auto searched = handle.search_symbol("MSF");
    ASSERT_FALSE(searched);
    EXPECT_EQ(searched.error().kind(), Error::Kind::Config);
    // Each lookup puts its own prefix before the shared reason, so the message tells which call
    // failed.
    EXPECT_THAT(searched.error().message(),
                ::testing::StartsWith("Symbol search failed: not connected to TWS"));
    const auto details = handle.get_instrument_info("AAPL");
    ASSERT_FALSE(details);
    EXPECT_THAT(details.error().message(),
                ::testing::StartsWith("Contract details failed: not connected to TWS"));
}

TEST(IbkrSession, DisconnectedHandle) {
    TwsSim sim(kTwoAccounts);
    // The lambda limits the first capture to the connect. Its lines are swallowed there, and the
    // capture started below sees only those of the two disconnects.
    auto session = [&] {
        test::CapturedDiagnostics quiet(false);
        return ibkr::connect(ibkr_config(sim.address(), 111));
    }();
    ASSERT_TRUE(session) << session.error().display();
    BrokerHandle& handle = *session->handle;
    test::CapturedDiagnostics capture(false);
    handle.disconnect();
    // The second call is deliberate: disconnecting again sets the flag once more, finds no client
    // to drop and says so in a line of its own.
    handle.disconnect();
    EXPECT_THAT(capture.lines(),
                ElementsAre("[ibkr] disconnect: setting shutdown flag",
                            "[ibkr] disconnect: client dropped, subscriptions will unblock",
                            "[ibkr] disconnect: setting shutdown flag",
                            "[ibkr] disconnect: client already gone"));

    // One expected error can be compared with results of different value types, so it serves
    // orders, lookups and lists alike.
    const auto disconnected = tl::unexpected(Error::config("IBKR client disconnected"));
    // Order checks come before any use of the connection.
    EXPECT_EQ(handle.place_order("AAPL", "BUY", 1, "LIMIT", std::nullopt, "DAY", std::nullopt,
                                 std::nullopt),
              tl::unexpected(Error::config("Limit price required for LIMIT orders")));
    // Order types are case-sensitive, so market in lower case is unsupported even though MARKET is
    // accepted.
    EXPECT_EQ(handle.place_order("AAPL", "BUY", 1, "market", std::nullopt, "DAY", std::nullopt,
                                 std::nullopt),
              tl::unexpected(Error::config("Unsupported order type: market")));
    // This order passes the checks, as a market order needs no price, and so it is the first to
    // reach the missing connection.
    EXPECT_EQ(handle.place_order("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY", std::nullopt,
                                 std::nullopt),
              disconnected);
    // The id is parsed before the client is looked up, so a malformed one is reported as such, and
    // only a valid one gives the disconnected error.
    EXPECT_EQ(handle.cancel_order("", "x"), tl::unexpected(Error::config("Invalid order ID: x")));
    EXPECT_EQ(handle.cancel_order("", "1"), disconnected);
    EXPECT_EQ(handle.search_symbol("A"), disconnected);
    EXPECT_EQ(handle.get_instrument_info("AAPL"), disconnected);
    EXPECT_EQ(handle.get_positions(), disconnected);
    EXPECT_EQ(handle.get_orders(), disconnected);
    EXPECT_EQ(handle.close_position("", "AAPL"),
              tl::unexpected(Error::config("Use close_symbol_position for AAPL instead")));
    // Switching the account does not depend on the connection, so it still succeeds after the
    // disconnect.
    EXPECT_TRUE(handle.switch_account("DU222"));
}

}  // namespace
}  // namespace quenda
