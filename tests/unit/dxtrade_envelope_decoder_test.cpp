/*
 * Checks the two steps from WebSocket text to a typed message: decode_envelope parses the text
 * into type, account id and raw body, and into_message picks a branch by type and decodes the
 * body. A bad envelope is an error, whereas a body that does not decode still gives a message,
 * Unknown, which keeps the type and body. The tests also pin which diagnostic lines each branch
 * writes, so captures are set up before decoding. Orders get the closest look, because missing
 * fields are filled in from others.
 */
#include "dxtrade/envelope_decoder.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "captured_diagnostics.hpp"
#include "quenda/diagnostics.hpp"

namespace quenda::dxtrade {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Runs both steps for a text whose envelope is expected to be valid. The streamed error text is
// evaluated just when the check fails, so error() is not called on a good envelope.
DxTradeMessage decode(const std::string& text) {
    auto envelope = decode_envelope(text);
    EXPECT_TRUE(envelope) << text << ": " << envelope.error().message();
    return into_message(std::move(*envelope));
}

// Decodes and unpacks one expected alternative. With another alternative the check fails and a
// default M is returned, so the test goes on to its other checks instead of ending in the
// exception std::get would throw. M must therefore be default constructible.
template <typename M>
M decode_as(const std::string& text) {
    DxTradeMessage message = decode(text);
    EXPECT_TRUE(std::holds_alternative<M>(message)) << text << " gave index " << message.index();
    return std::holds_alternative<M>(message) ? std::get<M>(std::move(message)) : M{};
}

struct EnvelopeCase {
    std::string text;
    std::optional<WsEnvelope> expected;  ///< nothing: decoding fails
    std::string error;                   ///< start of the failure text
};

TEST(WsEnvelope, DecodesObjectsAndShortArraysOnly) {
    // The array form is positional: type, account id, body. Trailing elements may be missing and
    // become null, so ["T"] is valid, but a fourth element is an error. The object form ignores
    // unknown members, even one with a type of its own inside. Repeated names are rejected in the
    // envelope and also deep in the body, where a plain JSON parse would silently keep one of
    // them.
    const std::vector<EnvelopeCase> cases = {
        {R"({"accountId":"A","body":[1],"type":"T"})", WsEnvelope{"T", "A", json::array({1})}, ""},
        {R"( {"type":"T","extra":{"type":1}} )", WsEnvelope{"T", nullptr, nullptr}, ""},
        {R"(["T"])", WsEnvelope{"T", nullptr, nullptr}, ""},
        {R"(["T",7,{"a":1}])", WsEnvelope{"T", 7, json{{"a", 1}}}, ""},
        {R"(["T",7,{},4])", std::nullopt, "invalid length 4"},
        {R"([])", std::nullopt, "missing field `type`"},
        {R"({"body":{}})", std::nullopt, "missing field `type`"},
        {R"({"type":"T","type":"U"})", std::nullopt, "duplicate field `type`"},
        {R"({"type":"T","body":{"a":1,"a":2}})", std::nullopt, "duplicate field `a`"},
        {R"({"type":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
        {R"({"type":"T"} x)", std::nullopt, "syntax error"},
        {R"("T")", std::nullopt, "invalid type: string \"T\", expected struct WsEnvelope"},
    };
    for (const EnvelopeCase& c : cases) {
        const auto envelope = decode_envelope(c.text);
        if (c.expected) {
            // Stops the test here on failure, because the next line dereferences the result.
            ASSERT_TRUE(envelope) << c.text << ": " << envelope.error().message();
            EXPECT_EQ(*envelope, *c.expected) << c.text;
        } else {
            ASSERT_FALSE(envelope) << c.text;
            EXPECT_EQ(envelope.error().kind(), Error::Kind::Json);
            EXPECT_THAT(envelope.error().message(), ::testing::HasSubstr(c.error)) << c.text;
        }
    }
}

TEST(ValueToString, TextFormsOfJsonValues) {
    // Null gives empty text and a string comes without its quotes; other values keep their compact
    // JSON form. Numeric ids thus end up as text: 42 becomes "42".
    const std::vector<std::pair<json, std::string>> cases = {
        {nullptr, ""},
        {"A-1", "A-1"},
        {42, "42"},
        {-7, "-7"},
        {1.5, "1.5"},
        {true, "true"},
        {json::array({1, "x"}), "[1,\"x\"]"},
        {json{{"k", 1}}, "{\"k\":1}"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(value_to_string(value), text) << value.dump();
    }
}

// Each type name reaches its branch; anything else (lower case included) is Unknown unreported.
TEST(IntoMessage, DispatchesOnTheExactTypeName) {
    // The numbers are positions in the DxTradeMessage variant, so reordering its alternatives
    // breaks this table. Four short locate types share position 10, and 11 is Unknown. Each body
    // is about the least its branch accepts; a body that fails to decode would land on 11 as well
    // and hide a wrong dispatch.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {R"({"type":"ACCOUNTS","body":{}})", 0},
        {R"({"type":"ACCOUNT_SWITCHED","body":{}})", 1},
        {R"({"type":"ACCOUNT_METRICS","body":{"allMetrics":{}}})", 2},
        {R"({"type":"ORDERS","body":[]})", 3},
        {R"({"type":"POSITIONS","body":[]})", 4},
        {R"({"type":"INSTRUMENTS","body":[]})", 5},
        {R"({"type":"QUOTE","body":[]})", 6},
        {R"({"type":"TRADE","body":[]})", 7},
        {R"({"type":"SUMMARY","body":[]})", 8},
        {R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{}})", 9},
        {R"({"type":"SHORT_LOCATE_UPDATE","body":{"id":"L1"}})", 10},
        {R"({"type":"SHORT_LOCATE_QUOTE","body":{"id":"L1"}})", 10},
        {R"({"type":"SHORT_LOCATE_STATUS","body":{"id":"L1"}})", 10},
        {R"({"type":"SHORT_LOCATE_REQUEST","body":{"id":"L1"}})", 10},
        {R"({"type":"orders","body":[]})", 11},
        {R"({"type":"POSITION_METRICS","body":[]})", 11},
    };
    for (const auto& [text, index] : cases) {
        test::CapturedDiagnostics capture(false);
        EXPECT_EQ(decode(text).index(), index) << text;
    }
    // Debug lines are on here to show that decoding writes nothing about an unrecognised type.
    // That report comes later, from into_broker_events.
    test::CapturedDiagnostics capture(true);
    const auto unknown = decode_as<message::Unknown>(R"({"type":"orders","body":[1]})");
    EXPECT_EQ(unknown, (message::Unknown{"orders", json::array({1})}));
    EXPECT_THAT(capture.lines(), IsEmpty());
}

struct FailureCase {
    std::string text;
    std::string line;  ///< start of the expected failure line
};

// A body that does not decode gives Unknown with the envelope's type and body, after one line.
TEST(IntoMessage, BadBodiesBecomeUnknownWithTheirLine) {
    // A missing body is decoded as null and fails for ACCOUNTS. An explicit null for
    // availableAccounts fails too, although leaving the member out is fine. Errors inside a list
    // carry their path, such as availableAccounts[0]. The text "NaN" is refused as a position
    // quantity, and a number is refused in additionalFields.
    const std::vector<FailureCase> cases = {
        {R"({"type":"ACCOUNTS"})", "[ws] Failed to parse ACCOUNTS body: invalid type: null"},
        {R"({"type":"ACCOUNTS","body":{"availableAccounts":[{"accountCode":"X"}]}})",
         "[ws] Failed to parse ACCOUNTS body: missing field `id` at `availableAccounts[0]`"},
        {R"({"type":"ACCOUNTS","body":{"availableAccounts":null}})",
         "[ws] Failed to parse ACCOUNTS body: invalid type: null"},
        {R"({"type":"ACCOUNT_METRICS","body":{"allMetrics":{"equity":"x"}}})",
         "[ws] Failed to parse ACCOUNT_METRICS body: invalid type: string \"x\", expected f64"},
        {R"({"type":"ORDERS","body":{}})", "[ws] Failed to parse ORDERS body: "},
        {R"({"type":"POSITIONS","body":[{"quantity":"NaN"}]})",
         "[ws] Failed to parse POSITIONS body: "},
        {R"({"type":"INSTRUMENTS","body":[{"additionalFields":{"x":1}}]})",
         "[ws] Failed to parse INSTRUMENTS body: "},
    };
    for (const FailureCase& c : cases) {
        test::CapturedDiagnostics capture(true);
        const json envelope = json::parse(c.text);
        const auto unknown = decode_as<message::Unknown>(c.text);
        EXPECT_EQ(unknown.type, envelope["type"]);
        // The json() default covers the row without a body, where Unknown must hold null.
        EXPECT_EQ(unknown.body, envelope.value("body", json()));
        const auto lines = capture.lines();
        ASSERT_FALSE(lines.empty()) << c.text;
        // Compares the last line, which leaves room for earlier ones such as the raw body line
        // that ORDERS and POSITIONS write with debug lines on.
        EXPECT_THAT(lines.back(), StartsWith(c.line)) << c.text;
    }
}

TEST(IntoMessage, Accounts) {
    test::CapturedDiagnostics capture(true);
    const auto empty = decode_as<message::Accounts>(R"({"type":"ACCOUNTS","body":{}})");
    EXPECT_THAT(empty.accounts, IsEmpty());
    EXPECT_FALSE(empty.current);

    // The current account arrives in array form: its three elements fill id, code and paper-money
    // flag in field order, and the remaining fields stay absent. Ids keep their JSON type at this
    // stage, so 12345 is still a number and "A-2" a string.
    const auto full = decode_as<message::Accounts>(
        R"({"type":"ACCOUNTS","body":{"currentAccount":[12345,"C1",true],)"
        R"("availableAccounts":[{"id":12345,"accountCode":"C1","paperMoney":true,)"
        R"("cashType":"MARGIN","tradeAssetTypes":["STOCK"],"currency":"USD"},{"id":"A-2"}]}})");
    ASSERT_EQ(full.accounts.size(), 2u);
    EXPECT_EQ(full.accounts[0], (DxTradeAccount{12345, "C1", true, "MARGIN",
                                                std::vector<std::string>{"STOCK"}, "USD"}));
    EXPECT_EQ(full.accounts[1].id, "A-2");
    EXPECT_EQ(full.current, (DxTradeAccount{12345, "C1", true, {}, {}, {}}));
    EXPECT_THAT(capture.lines(), IsEmpty());
}

TEST(IntoMessage, AccountSwitchedNeverFails) {
    // Just a text id is taken over. The number 2 is not converted to "2" but gives an empty id, as
    // do a list and a missing body. The line is written all the same and then ends right after "to
    // ".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"default:2"}})", "default:2"},
        {R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":2}})", ""},
        {R"({"type":"ACCOUNT_SWITCHED","body":["x"]})", ""},
        {R"({"type":"ACCOUNT_SWITCHED"})", ""},
    };
    for (const auto& [text, id] : cases) {
        test::CapturedDiagnostics capture(true);
        EXPECT_EQ(decode_as<message::AccountSwitched>(text).accountId, id);
        EXPECT_THAT(capture.lines(), ElementsAre("[ws] ACCOUNT_SWITCHED to " + id));
    }
}

TEST(IntoMessage, AccountMetrics) {
    test::CapturedDiagnostics capture(true);
    const auto metrics = decode_as<message::AccountMetrics>(
        R"({"type":"ACCOUNT_METRICS","accountId":42,)"
        R"("body":{"accountId":"x","allMetrics":{"equity":5,"openPl":-1.5,"riskLevel":0.1}}})");
    // The envelope's account id is used, as text, and the different one inside the body is
    // ignored. An integer such as 5 is accepted where a real is read.
    EXPECT_EQ(metrics.accountId, "42");
    EXPECT_EQ(metrics.metrics.equity, 5.0);
    EXPECT_EQ(metrics.metrics.openPl, -1.5);
    // Null or missing allMetrics gives Unknown silently, unlike a metric of the wrong type, which
    // is reported as a failure.
    EXPECT_EQ(decode(R"({"type":"ACCOUNT_METRICS","body":{"allMetrics":null}})").index(), 11u);
    EXPECT_EQ(decode(R"({"type":"ACCOUNT_METRICS","body":{}})").index(), 11u);
    EXPECT_THAT(capture.lines(), IsEmpty());  // a missing allMetrics is not reported
}

TEST(IntoMessage, OrdersAreCompleted) {
    test::CapturedDiagnostics capture(false);
    // The three orders separate the filling rules: the first lacks the derived fields, the second
    // has some of them present but empty, and the third has little to derive from.
    const auto orders = decode_as<message::Orders>(
        R"({"type":"ORDERS","accountId":"default:1","body":[)"
        R"({"orderId":1,"quantity":-5,"instruments":{"b":1,"a":2},"timeInForce":"GTC",)"
        R"("createdTime":0,"modifiedTime":1500},)"
        R"({"orderId":2,"quantity":0,"account":"","side":"","issueTime":"kept",)"
        R"("createdTime":0,"lastFillTime":-1500,"modifiedTime":1500,"instruments":{}},)"
        R"({"orderId":3,"instrument":"EURUSD","instruments":{"a":1}}]})");
    EXPECT_EQ(orders.accountId, "default:1");
    ASSERT_EQ(orders.orders.size(), 3u);
    const Order& first = orders.orders[0];
    EXPECT_EQ(first.account, "default:1");
    // The instrument comes from the first member name of instruments in sorted order, so "a" is
    // chosen although "b" was sent first.
    EXPECT_EQ(first.instrument, "a");
    // The side follows the sign of the quantity: -5 gives SELL, while zero counts as BUY, as the
    // unnamed order below shows.
    EXPECT_EQ(first.side, "SELL");
    EXPECT_EQ(first.tif, "GTC");
    EXPECT_EQ(first.issueTime, "1970-01-01T00:00:00Z");
    // Times are milliseconds cut to whole seconds. There is no fill time here, so the modified
    // time 1500 is used and gives second 1.
    EXPECT_EQ(first.transactionTime, "1970-01-01T00:00:01Z");
    const Order& second = orders.orders[1];
    EXPECT_EQ(second.account, "");  // present, even empty, is never replaced
    EXPECT_EQ(second.side, "");
    EXPECT_EQ(second.issueTime, "kept");
    // The last fill time wins over the modified time. Rounding goes down, not toward zero: -1500
    // ms is -1.5 s and becomes -2 s, hence 23:59:58 and not 23:59:59.
    EXPECT_EQ(second.transactionTime, "1969-12-31T23:59:58Z");
    // An empty instruments object has no first name, so the instrument stays absent.
    EXPECT_FALSE(second.instrument);
    EXPECT_FALSE(second.tif);
    const Order& third = orders.orders[2];
    EXPECT_EQ(third.instrument, "EURUSD");
    // Without a quantity there is no sign to read, and without times nothing to format, so these
    // fields stay absent instead of getting defaults.
    EXPECT_FALSE(third.side);
    EXPECT_FALSE(third.issueTime);
    EXPECT_FALSE(third.transactionTime);

    // With no account id in the envelope there is nothing to fill in, and the account stays absent
    // rather than becoming empty text.
    const auto unnamed = decode_as<message::Orders>(R"({"type":"ORDERS","body":[{"quantity":0}]})");
    EXPECT_FALSE(unnamed.orders[0].account);
    EXPECT_EQ(unnamed.orders[0].side, "BUY");
}

TEST(IntoMessage, OrdersAndPositionsWriteTheirRawBody) {
    test::CapturedDiagnostics capture(true);
    decode(R"({"type":"ORDERS","body":[ ]})");
    decode(R"({"type":"POSITIONS","accountId":"A","body":[{"uid":"u","quantity":1.0}]})");
    // The body is written out again from the parsed value, not copied from the input: the blank in
    // "[ ]" disappears and quantity moves before uid, while 1.0 stays a real.
    EXPECT_THAT(capture.lines(), ElementsAre("[ws] ORDERS raw body: []",
                                             "[ws] POSITIONS raw body: [{\"quantity\":1.0,"
                                             "\"uid\":\"u\"}]"));
}

TEST(IntoMessage, PositionsAndInstrumentsKeepTheirRecords) {
    test::CapturedDiagnostics capture(false);
    const auto positions = decode_as<message::Positions>(
        R"({"type":"POSITIONS","accountId":"A","body":[{"uid":"u","quantity":-2,)"
        R"("positionKey":{"instrumentId":3438,"positionCode":"P"}}]})");
    EXPECT_EQ(positions.accountId, "A");
    ASSERT_EQ(positions.positions.size(), 1u);
    EXPECT_EQ(positions.positions[0].quantity, -2.0);
    // Numeric instrument ids are turned into text while decoding, both in a position key and in an
    // instrument record. A record without an id is still kept, as the second instrument shows.
    EXPECT_EQ(positions.positions[0].positionKey->instrumentId, "3438");
    const auto instruments = decode_as<message::Instruments>(
        R"({"type":"INSTRUMENTS","body":[{"id":5001,"symbol":"NESN"},{"symbol":"X"}]})");
    ASSERT_EQ(instruments.instruments.size(), 2u);
    EXPECT_EQ(instruments.instruments[0].id, "5001");
    EXPECT_EQ(instruments.instruments[1].symbol, "X");
}

}  // namespace
}  // namespace quenda::dxtrade
