// The simulator's protocol engine without sockets: negotiation, client ids, order life cycle.

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/tws/exchange.hpp"
#include "tws/wire.hpp"

namespace sim::tws {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records what a session sends, each payload with `|` for NUL.
class RecordingPeer : public Peer {
  public:
    // Swapping NUL for a bar lets the tests compare messages with readable literals. A bar inside
    // a field would look like a field end, so test values must not contain one.
    void send(std::string payload) override {
        std::replace(payload.begin(), payload.end(), '\0', '|');
        sent.push_back(std::move(payload));
    }
    // Only the flag is set. The session object lives on, so a test can still look at what was sent
    // before the close.
    void close() override { closed = true; }

    // Messages sent since the last call.
    std::vector<std::string> take() { return std::exchange(sent, {}); }

    std::vector<std::string> sent;
    bool closed = false;
};

// Builds a payload without the length prefix, which is the form on_frame takes. The writer ends
// each field with NUL, so {"61", "1"} becomes 61, NUL, 1, NUL.
std::string request(std::initializer_list<std::string_view> fields) {
    ::tws::FieldWriter w;
    for (std::string_view field : fields) {
        w.str(field);
    }
    return w.payload();
}

// One connected client. The constructor already sends the version range, so the session has
// negotiated, or closed, before a test can call start.
struct Client {
    Client(Exchange& exchange, std::string_view versions) : session(exchange, peer) {
        session.on_frame(versions);
    }
    void start(int client_id) {
        session.on_frame(request({"71", "2", std::to_string(client_id), ""}));
    }
    // Must stay declared above session: members are built in declaration order and destroyed in
    // reverse, so the peer exists for as long as the session that was given it.
    RecordingPeer peer;
    Session session;
};

// The clock is fixed at zero, which makes the time in the greeting predictable: 19700101 00:00:00.
// The exchange must outlive each Client built on it, since Client passes it on by reference.
Exchange make_exchange(Options options = {}) {
    return Exchange(default_book(), std::move(options), [] { return std::int64_t{0}; });
}

TEST(TwsSimSession, NegotiatesTheLowerOfBothMaximums) {
    // Each row holds the client's offer, the server's maximum and the agreed version. For
    // v100..200 against 178 the result is min(200, 178) = 178; for v165..173 it is 173. A lone
    // v173 counts as its own maximum, and the text after the range does not disturb the parse.
    const std::tuple<std::string_view, int, int> cases[] = {
        {"v165..178", 178, 178},          {"v100..200", 178, 178}, {"v165..173", 178, 173},
        {"v165..178 +PACEAPI", 176, 176}, {"v173", 200, 173},
    };
    for (const auto& [versions, server_max, expected] : cases) {
        Options options;
        options.server_version = server_max;
        Exchange exchange = make_exchange(options);
        Client client(exchange, versions);
        EXPECT_EQ(client.session.server_version(), expected) << versions;
        ASSERT_EQ(client.peer.sent.size(), 1u) << versions;
        // Only the version and the fixed time are compared; whatever follows the time in the
        // greeting is left open.
        EXPECT_THAT(client.peer.sent[0],
                    ::testing::StartsWith(std::to_string(expected) + "|19700101 00:00:00 "));
        EXPECT_FALSE(client.peer.closed);
    }
}

TEST(TwsSimSession, ClosesWithoutAnswerWhenItCannotNegotiate) {
    Options close_early;
    close_early.close_during_handshake = true;
    // The offer v179..200 fails because its minimum exceeds 178, the next two because they do not
    // parse. The last offer is valid and closes only because of the option.
    const std::pair<std::string_view, Options> cases[] = {
        {"v179..200", Options{}},  // the client's minimum is above our 178
        {"165..178", Options{}},   // not a version range
        {"v165..x", Options{}},
        {"v165..178", close_early},
    };
    for (const auto& [versions, options] : cases) {
        Exchange exchange = make_exchange(options);
        Client client(exchange, versions);
        // The client gets no error text, not even a greeting: the close is the only sign.
        EXPECT_THAT(client.peer.sent, IsEmpty()) << versions;
        EXPECT_TRUE(client.peer.closed) << versions;
    }
}

TEST(TwsSimSession, StartApiAnnouncesAccountsIdAndFarmsAndGuardsTheClientId) {
    Exchange exchange = make_exchange();
    Client first(exchange, "v165..178");
    // Drops the greeting, so the next take holds nothing but the answer to start.
    first.peer.take();
    first.start(7);
    // The order matters here: first the account list, then the next order id, then the farm
    // notices, which use message 4 with id -1.
    EXPECT_THAT(first.peer.take(),
                ElementsAre("15|1|DU1234567,U1234567|", "9|1|1|",
                            "4|2|-1|2104|Market data farm connection is OK:usfarm||",
                            "4|2|-1|2106|HMDS data farm connection is OK:ushmds||",
                            "4|2|-1|2158|Sec-def data farm connection is OK:secdefil||"));

    Client second(exchange, "v165..178");
    second.peer.take();
    second.start(7);
    // The duplicate id shows up only at start. The version exchange of the second client worked,
    // so error 326 can be delivered before the close.
    EXPECT_THAT(second.peer.take(),
                ElementsAre("4|2|-1|326|Unable to connect as the client id is already in use. "
                            "Retry with a unique client id.||"));
    EXPECT_TRUE(second.peer.closed);

    // Once the first client is gone its id is free again.
    {
        // The block ends the life of this client and its session, which frees id 8 for the fourth
        // client. Id 7 is still held by the first one.
        Client third(exchange, "v165..178");
        third.start(8);
        EXPECT_FALSE(third.peer.closed);
    }
    Client fourth(exchange, "v165..178");
    fourth.start(8);
    EXPECT_FALSE(fourth.peer.closed);
}

// placeOrder at 178 as built from the protocol tables (V-OUT-8): BUY 100 AAPL LMT 150.25 GTC.
constexpr std::string_view kPlaceOrder178 =
    "3|42|0|AAPL|STK||0|||SMART||USD|||||BUY|100|LMT|150.25||GTC||DU1234567||0||1|0|0|0|0|0|0|0||"
    "0|||||||0||-1|0|||0|||0|0||0||||||0|||||0|||||||||||0|||0|0|||0||0|0|0|0|||||||0|||||||||0|"
    "0|0||||0|||";

// The same request with other values in its main fields.
std::string place(std::string_view id, std::string_view symbol, std::string_view action,
                  std::string_view quantity, std::string_view type, std::string_view price,
                  std::string_view tif) {
    // Splits the recorded request into fields, replaces some of them and joins them again, so the
    // fields not passed in keep their recorded values and their places.
    std::vector<std::string> fields;
    for (std::size_t start = 0; start < kPlaceOrder178.size();) {
        // The recorded text must end with a bar. Without it find would return npos, bar + 1 would
        // wrap to 0 and the loop would start over without end. Two bars in a row give an empty
        // field, which has to be kept because the request is read by position.
        std::size_t bar = kPlaceOrder178.find('|', start);
        fields.emplace_back(kPlaceOrder178.substr(start, bar - start));
        start = bar + 1;
    }
    // Indexes count from 0 with the message id at 0. In the recorded text they hold 42, AAPL, BUY,
    // 100, LMT, 150.25 and GTC.
    fields[1] = id;
    fields[3] = symbol;
    fields[16] = action;
    fields[17] = quantity;
    fields[18] = type;
    fields[19] = price;
    fields[21] = tif;
    ::tws::FieldWriter w;
    for (const std::string& field : fields) {
        w.str(field);
    }
    return w.payload();
}

// Shortens messages to their kind and first value, so that a test can check their sequence. Kinds
// not listed here are dropped, so a match says nothing about them.
std::vector<std::string> statuses(const std::vector<std::string>& sent) {
    std::vector<std::string> result;
    for (const std::string& message : sent) {
        if (message.starts_with("3|") || message.starts_with("4|") || message.starts_with("11|") ||
            message.starts_with("59|") || message.starts_with("61|")) {
            // The inner find gives the first bar and the outer one the second, so 3|1|Filled|5|
            // becomes 3|1.
            result.push_back(message.substr(0, message.find('|', message.find('|') + 1)));
        } else if (message.starts_with("5|")) {
            // Searching from index 2 skips the bar after the 5. A message starting 5|1| becomes "5
            // 5|1", which sets order messages apart from status messages.
            result.push_back("5 " + message.substr(0, message.find('|', 2)));
        }
    }
    return result;
}

TEST(TwsSimSession, OrdersMoveThroughTheirStates) {
    Exchange exchange = make_exchange();
    Client client(exchange, "v165..178");
    client.start(3);
    // Without this subscription the fill below would not be followed by a position message. The
    // take after it throws away the first answers.
    client.session.on_frame(request({"61", "1"}));  // subscribe to positions
    client.peer.take();

    // A marketable limit sell fills at once and moves the MSFT position.
    client.session.on_frame(place("1", "MSFT", "SELL", "5", "LMT", "400", "DAY"));
    const auto fill = client.peer.take();
    // The 5 and 3 pair comes three times, for PreSubmitted, Submitted and Filled. The execution
    // (11) precedes the last pair; the commission (59) and the position (61) follow it. The
    // indexes used below depend on this sequence.
    EXPECT_THAT(statuses(fill), ElementsAre("5 5|1", "3|1", "5 5|1", "3|1", "11|-1", "5 5|1", "3|1",
                                            "59|1", "61|3"));
    EXPECT_THAT(fill[1], ::testing::StartsWith("3|1|PreSubmitted|0|5|"));
    EXPECT_THAT(fill[3], ::testing::StartsWith("3|1|Submitted|0|5|"));
    // The fill price is the last price, 412.35, and not the limit of 400.
    EXPECT_THAT(fill[6], ::testing::StartsWith("3|1|Filled|5|0|412.35|"));
    // The book starts with -20 MSFT, so selling 5 leaves -25.
    EXPECT_THAT(fill.back(), ::testing::HasSubstr("|MSFT|NMS|-25|"));

    // A limit order away from the market works until cancelled.
    client.session.on_frame(place("2", "AAPL", "BUY", "1", "LMT", "10", "GTC"));
    // AAPL last traded at 201.94, so a buy limit of 10 cannot fill and the order stays Submitted.
    EXPECT_THAT(client.peer.take().back(), ::testing::StartsWith("3|2|Submitted|0|1|"));
    client.session.on_frame(request({"4", "1", "2", ""}));
    const auto cancel = client.peer.take();
    // A cancel answers with two status changes and then notice 202, which arrives as an error
    // message although the cancel succeeded.
    ASSERT_EQ(cancel.size(), 3u);
    EXPECT_THAT(cancel[0], ::testing::StartsWith("3|2|PendingCancel|"));
    EXPECT_THAT(cancel[1], ::testing::StartsWith("3|2|Cancelled|"));
    EXPECT_EQ(cancel[2], "4|2|2|202|Order Canceled - reason:||");

    // An unmarketable IOC order is cancelled by the exchange; a used id is refused; unknown
    // stocks and orders are reported.
    client.session.on_frame(place("3", "AAPL", "BUY", "1", "LMT", "10", "IOC"));
    EXPECT_THAT(client.peer.take().back(), ::testing::StartsWith("3|3|Cancelled|0|1|"));
    // Order 2 is already cancelled, but its id stays used up.
    client.session.on_frame(place("2", "AAPL", "BUY", "1", "MKT", "", "DAY"));
    EXPECT_THAT(client.peer.take(), ElementsAre("4|2|2|103|Duplicate order id||"));
    client.session.on_frame(place("4", "NOPE", "BUY", "1", "MKT", "", "DAY"));
    EXPECT_THAT(client.peer.take(),
                ElementsAre("4|2|4|200|No security definition has been found for the request||"));
    client.session.on_frame(request({"4", "1", "1", ""}));  // order 1 of client 0, not ours
    EXPECT_THAT(client.peer.take(),
                ElementsAre("4|2|1|10147|OrderId 1 that needs to be cancelled is not found.||"));

    // Only the TWS order of client 0 is still open.
    client.session.on_frame(request({"16", "1"}));
    // Orders 1 to 3 of this client are filled or cancelled and order 4 was refused. The id 1 seen
    // here is therefore the order of client 0.
    EXPECT_THAT(statuses(client.peer.take()), ElementsAre("5 5|1", "3|1"));
}

TEST(TwsSimSession, PlaceOrderWithAMisplacedFieldIsRefused) {
    Exchange exchange = make_exchange();
    Client at178(exchange, "v165..178");
    at178.start(3);
    at178.peer.take();
    std::string short_by_one = place("7", "AAPL", "BUY", "1", "LMT", "10", "DAY");
    // Every field ends in NUL, so removing the last one leaves the final field unterminated.
    short_by_one.erase(short_by_one.size() - 1);  // drop the last field's terminator
    // Cuts whatever is left of that final field. In this request it is empty, so the last NUL is
    // already the last byte and nothing more is erased: the payload is one field short.
    short_by_one.erase(short_by_one.rfind('\0') + 1);
    at178.session.on_frame(short_by_one);
    // One more NUL means one more empty field, so this request is a field too long.
    at178.session.on_frame(place("8", "AAPL", "BUY", "1", "LMT", "10", "DAY") + '\0');
    const auto refused = at178.peer.take();
    ASSERT_EQ(refused.size(), 2u);
    // The order id is still reported, so the client can tell which order was refused.
    EXPECT_THAT(refused[0], ::testing::StartsWith("4|2|7|320|Error reading request: placeOrder:"));
    EXPECT_THAT(refused[1], ::testing::StartsWith("4|2|8|320|Error reading request: placeOrder:"));

    // At 165 the recorded request of another client library (V-OUT-7) is read as it is.
    Options options;
    // A maximum of 165 pulls the offer v165..178 down to 165, the version the recorded request was
    // made for.
    options.server_version = 165;
    Exchange old = make_exchange(options);
    Client at165(old, "v165..178");
    at165.start(3);
    at165.peer.take();
    std::string recorded(
        "3|13|0|TSLA|STK||0|||SMART||USD|||||BUY|100|MKT|||DAY||||0||1|0|0|0|0|0|0|0||0||||||||"
        "0||-1|0|||0|||0|0||||||||0|||||0|||||||||||0|||0|0|||0||0|0|0|0|||||||0|||||||||0|0|0|0|"
        "||0|");
    // The literal is written with bars for reading; the session needs the real NUL ends.
    std::replace(recorded.begin(), recorded.end(), '|', '\0');
    at165.session.on_frame(recorded);
    // The fill comes among other messages for the same order, so the test looks for it at any
    // place.
    EXPECT_THAT(at165.peer.take(),
                ::testing::Contains(::testing::StartsWith("3|13|Filled|100|0|196.52|")));
}

TEST(TwsSimSession, PnlFollowsFillsAndCanBeRefused) {
    Exchange exchange = make_exchange();
    Client client(exchange, "v165..178");
    client.start(3);
    client.session.on_frame(request({"92", "9", "DU1234567", ""}));
    // AAPL 100 @ 185.25 (last 201.94), MSFT -20 @ 420.10 (last 412.35).
    EXPECT_EQ(client.peer.sent.back(), "94|9|1824.0|1824.0|0.0|");
    // Buying 20 MSFT back at 412.35 realizes 20 * 7.75.
    client.session.on_frame(place("5", "MSFT", "BUY", "20", "MKT", "", "DAY"));
    // Clears the order messages, so that only what the tick sends is compared below.
    client.peer.take();
    exchange.tick();
    // The 155 moves from unrealized to realized. The daily figure stays 1824 because the trade was
    // made at the last price.
    EXPECT_THAT(client.peer.take(), ElementsAre("94|9|1824.0|1669.0|155.0|"));
    // Ends the subscription by its request id 9, so the next tick has nobody to send to.
    client.session.on_frame(request({"93", "9"}));
    exchange.tick();
    EXPECT_THAT(client.peer.take(), IsEmpty());

    Options refuse;
    refuse.refuse_pnl = true;
    Exchange old = make_exchange(refuse);
    Client refused(old, "v165..178");
    refused.start(3);
    refused.session.on_frame(request({"92", "9", "DU1234567", ""}));
    // The refusal carries request id 9, so the client can match it to its subscription.
    EXPECT_THAT(refused.peer.sent.back(), ::testing::StartsWith("4|2|9|503|"));
}

}  // namespace
}  // namespace sim::tws
