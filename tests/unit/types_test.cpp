/*
 * Checks how JSON becomes order, position, instrument and metrics records, how an order is written
 * back, and how epoch milliseconds become ISO text. Most decoder tests parse a literal with doc()
 * and hand it to a decode function, which returns a record or an error naming the path of the bad
 * value. The variants ending in _text start from the raw text and so also cover duplicate members
 * and malformed JSON. Encoding is compared as exact text and then by decoding it again.
 */
#include "quenda/types.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "types_json.hpp"

namespace quenda {
namespace {

using nlohmann::json;

// For inputs that must parse: the result is unwrapped without a check. Text with a repeated member
// cannot go through here, since parse_json refuses it.
json doc(std::string_view text) {
    return parse_json(text).value();
}

/// The decode error's text, or "ok".
template <typename T>
std::string error_text(const Result<T>& result) {
    // Gives success and failure one printable form, so a single table can hold both. The error is
    // read only when there is one.
    return result ? "ok" : result.error().message();
}

TEST(DecodeOrder, OrderIdIsTextOrNumber) {
    // Scalars become their text, and an array or object becomes compact JSON without spaces. A
    // null and a missing member both leave the id empty.
    const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
        {R"({"orderId": 12345})", "12345"},
        {R"({"orderId": "12345"})", "12345"},
        {R"({"orderId": 1.5})", "1.5"},
        {R"({"orderId": true})", "true"},
        {R"({"orderId": null})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"orderId": [1, {"a": "b"}]})", R"([1,{"a":"b"}])"},
    };
    for (const auto& [input, expected] : cases) {
        const auto order = decode_order(doc(input));
        ASSERT_TRUE(order) << input;
        EXPECT_EQ(order->orderId, expected) << input;
    }
}

TEST(DecodeOrder, DecodesEveryMember) {
    // Also covers input that must be tolerated: numeric ids, an average price that is text, and
    // unknown members in the order and in its leg.
    const auto order = decode_order(doc(R"({
        "account": "A1", "orderId": 77, "orderCode": "C7", "version": 3, "clientOrderId": "cl-1",
        "actionCode": "NEW", "legCount": 1, "type": "LMT", "instrument": "AAPL",
        "status": "WORKING", "finalStatus": false, "side": "BUY", "tif": "DAY",
        "legs": [{"instrument": "AAPL", "positionEffect": "OPENING", "price": 190.5,
                  "legRatio": 1, "quantity": 10, "filledQuantity": 0, "remainingQuantity": 10,
                  "averagePrice": null, "extra": "ignored"}],
        "issueTime": "2024-01-02T03:04:05Z", "transactionTime": "t", "orderChainId": 9,
        "quantity": 10, "limitPrice": 190.5, "averagePrice": "n/a", "filledQuantity": 0,
        "remainingQuantity": 10.0, "timeInForce": "DAY", "instruments": {"AAPL": {"x": 1}},
        "createdTime": 1700000000000, "modifiedTime": -5, "lastFillTime": 0, "unknown": [1]})"));
    ASSERT_TRUE(order) << order.error().display();

    Order expected;
    expected.account = "A1";
    expected.orderId = "77";
    expected.orderCode = "C7";
    expected.version = 3;
    expected.clientOrderId = "cl-1";
    expected.actionCode = "NEW";
    expected.legCount = 1;
    expected.type = "LMT";
    expected.instrument = "AAPL";
    expected.status = "WORKING";
    expected.finalStatus = false;
    expected.side = "BUY";
    expected.tif = "DAY";
    // The values go by position, and the last six are all numbers. If two of them changed places
    // in OrderLeg, this line would still compile and fill the wrong members.
    expected.legs = {OrderLeg{"AAPL", "OPENING", 190.5, 1.0, 10.0, 0.0, 10.0, std::nullopt}};
    expected.issueTime = "2024-01-02T03:04:05Z";
    expected.transactionTime = "t";
    expected.orderChainId = "9";
    expected.quantity = 10.0;
    // The averagePrice is left out here because "n/a" is not a number and decodes to an empty
    // value, not to an error.
    expected.limitPrice = 190.5;
    expected.filledQuantity = 0.0;
    expected.remainingQuantity = 10.0;
    expected.timeInForce = "DAY";
    // Kept as JSON text and not decoded further; the spaces of the input are gone.
    expected.instruments = RawJson{R"({"AAPL":{"x":1}})"};
    expected.createdTime = 1700000000000;
    expected.modifiedTime = -5;
    expected.lastFillTime = 0;
    // Compares the whole record, so a member that was filled by mistake fails the test too.
    EXPECT_EQ(*order, expected);
}

// One input and the outcome it must have. The text tests leave expected empty where the wording of
// the message is not checked.
struct FailureCase {
    std::string_view input;
    std::string expected;  ///< the JSON error's message, or "ok"
};

TEST(DecodeRecords, KindsFailTheWholeRecord) {
    // The order's reals are lenient: text, true or an object give an empty value. Its integers are
    // strict: 2.0 and 1e3 are refused although they are whole. The bound is exact, since
    // 9223372036854775808 is one above the 64-bit maximum while the minimum itself passes.
    const std::vector<FailureCase> orders = {
        {R"({"quantity": "NaN", "limitPrice": true, "legs": [{"price": {}}]})", "ok"},
        {R"({"legCount": 2.0})", "invalid type: floating point `2.0`, expected i64 at `legCount`"},
        {R"({"version": 9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at `version`"},
        {R"({"version": -9223372036854775808})", "ok"},
        {R"({"createdTime": 1e3})",
         "invalid type: floating point `1000.0`, expected i64 at `createdTime`"},
        {R"({"finalStatus": "true"})",
         "invalid type: string \"true\", expected a boolean at `finalStatus`"},
        {R"({"account": 42})", "invalid type: integer `42`, expected a string at `account`"},
        {R"({"legs": {}})", "invalid type: map, expected a sequence at `legs`"},
        {R"({"legs": [{}, 1]})",
         "invalid type: integer `1`, expected struct OrderLeg at `legs[1]`"},
        {R"({"legs": [{"instrument": 5}]})",
         "invalid type: integer `5`, expected a string at `legs[0].instrument`"},
        {R"("order")", "invalid type: string \"order\", expected struct Order"},
    };
    for (const auto& c : orders) {
        EXPECT_EQ(error_text(decode_order(doc(c.input))), c.expected) << c.input;
    }
    // Reals are strict here: the quantity "NaN" passes in an order but fails in a position. The
    // takeProfit member takes any JSON, and instrumentId may be a number.
    const std::vector<FailureCase> positions = {
        {R"({"quantity": "NaN"})", "invalid type: string \"NaN\", expected f64 at `quantity`"},
        {R"({"positionKey": {"instrumentId": 12, "positionCode": "P"}, "takeProfit": [1]})", "ok"},
        {R"({"positionKey": "k"})",
         "invalid type: string \"k\", expected struct PositionKey at `positionKey`"},
        {R"({"positionKey": {"positionCode": 1}})",
         "invalid type: integer `1`, expected a string at `positionKey.positionCode`"},
        {R"({"time": 0.5})", "invalid type: floating point `0.5`, expected i64 at `time`"},
    };
    for (const auto& c : positions) {
        EXPECT_EQ(error_text(decode_position(doc(c.input))), c.expected) << c.input;
    }
    // The precision is a 32-bit value, so 2147483648 is one too many, while -2147483648 still fits
    // in currencyPrecision. Values in additionalFields must be text, and the path names the bad
    // key.
    const std::vector<FailureCase> instruments = {
        {R"({"additionalFields": {"x": "1"}})", "ok"},
        {R"({"additionalFields": {"x": 1}})",
         "invalid type: integer `1`, expected a string at `additionalFields.x`"},
        {R"({"precision": 2147483648})",
         "invalid value: integer `2147483648`, expected i32 at `precision`"},
        {R"({"currencyPrecision": -2147483648, "id": 5, "open": true})", "ok"},
        {R"({"lotSize": "100"})", "invalid type: string \"100\", expected f64 at `lotSize`"},
        {R"({"open": 1})", "invalid type: integer `1`, expected a boolean at `open`"},
    };
    for (const auto& c : instruments) {
        EXPECT_EQ(error_text(decode_instrument(doc(c.input))), c.expected) << c.input;
    }
    // An integer is accepted where a real is expected, and null counts as missing.
    EXPECT_EQ(error_text(decode_account_metrics(doc(R"({"equity": 1, "openPl": null})"))), "ok");
    EXPECT_EQ(error_text(decode_account_metrics(doc(R"({"equity": "1"})"))),
              "invalid type: string \"1\", expected f64 at `equity`");
}

TEST(DecodeRecords, RecordsHoldTheirValues) {
    const auto position =
        decode_position(doc(R"({"uid": "u1", "positionKey": {"instrumentId": 12}, "quantity": -3,
                "stopLoss": {"price": 1.5}, "symbol": "EURUSD"})"));
    ASSERT_TRUE(position);
    // The number 12 becomes the text "12", and the code that was not sent stays empty.
    EXPECT_EQ(position->positionKey, (PositionKey{"12", std::nullopt}));
    EXPECT_EQ(position->quantity, -3.0);
    // Compared as text, so this also pins the compact form without the space after the colon.
    EXPECT_EQ(position->stopLoss, RawJson{R"({"price":1.5})"});
    EXPECT_EQ(position->takeProfit, std::nullopt);

    const auto instrument =
        decode_instrument(doc(R"({"id": 1001, "symbol": "EURUSD", "precision": 5,
                                 "pipsSize": 0.0001, "additionalFields": {"a": "b"}})"));
    ASSERT_TRUE(instrument);
    EXPECT_EQ(instrument->id, "1001");
    EXPECT_EQ(instrument->precision, 5);
    EXPECT_EQ(instrument->pipsSize, 0.0001);
    EXPECT_EQ(instrument->additionalFields, (std::map<std::string, std::string>{{"a", "b"}}));

    const auto metrics = decode_account_metrics(doc(R"({"equity": 1000, "dayNetPl": -2.5})"));
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->equity, 1000.0);
    EXPECT_EQ(metrics->dayNetPl, -2.5);
    EXPECT_EQ(metrics->openPl, std::nullopt);
}

TEST(DecodeLists, OneBadElementFailsTheWholeList) {
    // One id is a number and the other is text; both end up as text.
    const auto orders = decode_orders(doc(R"([{"orderId": 1}, {"orderId": "2"}])"));
    ASSERT_TRUE(orders);
    ASSERT_EQ(orders->size(), 2u);
    EXPECT_EQ((*orders)[1].orderId, "2");
    EXPECT_TRUE(decode_orders(doc("[]")).value().empty());

    // Path indexes count from 0. In the first case order 1 is bad because of its leg 2, whose null
    // price is fine but whose instrument is a number. An error at the top level has no path at
    // all.
    const std::vector<FailureCase> cases = {
        {R"([{"orderId": 1}, {"legs": [{}, {"quantity": 1}, {"price": null, "instrument": 2}]}])",
         "invalid type: integer `2`, expected a string at `[1].legs[2].instrument`"},
        {R"({"orderId": 1})", "invalid type: map, expected a sequence"},
        {"null", "invalid type: null, expected a sequence"},
        {R"([{}, null])", "invalid type: null, expected struct Order at `[1]`"},
    };
    for (const auto& c : cases) {
        const auto failed = decode_orders(doc(c.input));
        ASSERT_FALSE(failed) << c.input;
        // Compares whole errors, so the kind has to match as well as the message.
        EXPECT_EQ(failed.error(), Error::json(c.expected));
    }
    EXPECT_EQ(error_text(decode_positions(doc(R"([{}, {"cost": false}])"))),
              "invalid type: boolean `false`, expected f64 at `[1].cost`");
    EXPECT_EQ(error_text(decode_instruments(doc(R"([{"open": null}, {"precision": 1.0}])"))),
              "invalid type: floating point `1.0`, expected i32 at `[1].precision`");
}

TEST(DecodeText, RejectsDuplicateMembersAndBadText) {
    // A repeated member has to be caught while the text is read, because a finished nlohmann
    // object holds just one value per key. The last two inputs have extra text after the array and
    // a trailing comma.
    const std::vector<FailureCase> cases = {
        {R"([{"orderId": 1, "orderId": 2}])", "duplicate field `orderId` at `[0]`"},
        {R"([{"legs": [{"price": 1, "price": 1}]}])", "duplicate field `price` at `[0].legs[0]`"},
        {R"([{"orderId": 1}] [])", ""},
        {R"([{"quantity": 1,}])", ""},
    };
    for (const auto& c : cases) {
        const auto orders = decode_orders_text(c.input);
        ASSERT_FALSE(orders) << c.input;
        EXPECT_EQ(orders.error().kind(), Error::Kind::Json);
        // For plain syntax errors only the kind is checked, so the message may change freely.
        if (!c.expected.empty()) {
            EXPECT_EQ(orders.error().message(), c.expected);
        }
    }
    EXPECT_EQ(error_text(decode_positions_text(R"([{"uid": "a", "uid": "b"}])")),
              "duplicate field `uid` at `[0]`");
    EXPECT_EQ(error_text(decode_instruments_text(R"([{"symbol": "X"}])")), "ok");
    // The check sits in parse_json itself, so it works before any record type is known. At the top
    // level the message has no path.
    EXPECT_EQ(parse_json(R"({"symbol": 1, "symbol": 2})").error(),
              Error::json("duplicate field `symbol`"));
}

TEST(EncodeOrder, WritesEveryMemberInOrderWithNulls) {
    // Empty members are written as null, not left out, and their order is fixed. The instruments
    // member and the created, modified and last fill times do not appear at all.
    EXPECT_EQ(encode_order_pretty(Order{}), R"({
  "account": null,
  "orderId": null,
  "orderCode": null,
  "version": null,
  "clientOrderId": null,
  "actionCode": null,
  "legCount": null,
  "type": null,
  "instrument": null,
  "status": null,
  "finalStatus": null,
  "side": null,
  "tif": null,
  "legs": null,
  "issueTime": null,
  "transactionTime": null,
  "orderChainId": null,
  "quantity": null,
  "limitPrice": null,
  "averagePrice": null,
  "filledQuantity": null,
  "remainingQuantity": null,
  "timeInForce": null
})");
}

TEST(EncodeOrder, WritesValuesLegsAndShortestReals) {
    Order order;
    // The quote and the line break must come out escaped.
    order.account = "A\"1\n";
    order.orderId = "77";
    order.version = -9;
    order.finalStatus = true;
    // Covers the forms a real can take: 1.0 keeps its .0, 1e21 gets an exponent with a sign, and
    // negative zero keeps its minus. Infinity becomes null because JSON cannot express it.
    order.legs = {OrderLeg{"AAPL", std::nullopt, 1.0, 0.1, 1e21, -0.0,
                           std::numeric_limits<double>::infinity(), 190.25},
                  OrderLeg{}};
    order.quantity = 100.0;
    // Not a number is written as null, like infinity, so on reading it back the value is simply
    // missing.
    order.limitPrice = std::numeric_limits<double>::quiet_NaN();
    // The double next to 0.3. It needs all 17 digits, since a shorter form would read back as a
    // different number.
    order.averagePrice = 0.30000000000000004;
    // This and the three times below are set to show that they stay out of the output even when
    // they have values.
    order.instruments = RawJson{R"({"AAPL":1})"};
    order.createdTime = 1;
    order.modifiedTime = 2;
    order.lastFillTime = 3;
    EXPECT_EQ(encode_order_pretty(order), R"({
  "account": "A\"1\n",
  "orderId": "77",
  "orderCode": null,
  "version": -9,
  "clientOrderId": null,
  "actionCode": null,
  "legCount": null,
  "type": null,
  "instrument": null,
  "status": null,
  "finalStatus": true,
  "side": null,
  "tif": null,
  "legs": [
    {
      "instrument": "AAPL",
      "positionEffect": null,
      "price": 1.0,
      "legRatio": 0.1,
      "quantity": 1e+21,
      "filledQuantity": -0.0,
      "remainingQuantity": null,
      "averagePrice": 190.25
    },
    {
      "instrument": null,
      "positionEffect": null,
      "price": null,
      "legRatio": null,
      "quantity": null,
      "filledQuantity": null,
      "remainingQuantity": null,
      "averagePrice": null
    }
  ],
  "issueTime": null,
  "transactionTime": null,
  "orderChainId": null,
  "quantity": 100.0,
  "limitPrice": null,
  "averagePrice": 0.30000000000000004,
  "filledQuantity": null,
  "remainingQuantity": null,
  "timeInForce": null
})");

    // An empty list is written as [] on one line, which keeps it apart from the null of a missing
    // list.
    order.legs = std::vector<OrderLeg>{};
    EXPECT_NE(encode_order_pretty(order).find("\n  \"legs\": [],\n"), std::string::npos);
}

TEST(EncodeOrder, ReadsBackToTheSameOrder) {
    // Uses values at the edge: the largest 64-bit integer, the smallest positive double and the
    // lowest finite one. Each must survive the way through text unchanged.
    const auto order = decode_order(doc(
        R"({"account": "A1", "orderId": "x", "legCount": 9223372036854775807, "side": "SELL",
            "legs": [{"price": 123.456, "quantity": 5e-324}], "quantity": -1.7976931348623157e308,
            "limitPrice": 0.1, "instruments": {"x": 1}, "createdTime": 5})"));
    ASSERT_TRUE(order);
    Order expected = *order;
    // These two are never written, so they cannot come back and must be empty in the expected
    // order.
    expected.instruments.reset();
    expected.createdTime.reset();
    const auto encoded = encode_order_pretty(*order);
    // The ordered type is needed because plain nlohmann json sorts its keys, which would change
    // the member order in the dump.
    EXPECT_EQ(nlohmann::ordered_json::parse(encoded).dump(2), encoded);  // nlohmann's layout, too
    EXPECT_EQ(decode_order(doc(encoded)).value(), expected);
}

TEST(EpochMsToIso, FloorsToSecondsAndStaysInTheCalendar) {
    // Division rounds down, not toward zero: -1 ms is second -1, and -1001 ms is second -2, so
    // 23:59:58. For -86400001 ms the second is -86401, one second before 1969-12-31 begins. Years
    // have at least four digits, with a minus sign below 0. The year -29719 still formats, but
    // 10^18 ms, over 31 million years, gives an empty string.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {1500, "1970-01-01T00:00:01Z"},
        {-1000, "1969-12-31T23:59:59Z"},
        {-1001, "1969-12-31T23:59:58Z"},
        {-86400001, "1969-12-30T23:59:59Z"},
        {1700000000123, "2023-11-14T22:13:20Z"},
        {951782400000, "2000-02-29T00:00:00Z"},
        {253402300799999, "9999-12-31T23:59:59Z"},
        {-62135596800000, "0001-01-01T00:00:00Z"},
        {253402300800000, "10000-01-01T00:00:00Z"},
        {-62135596800001, "0000-12-31T23:59:59Z"},
        {-62198755200000, "-0001-01-01T00:00:00Z"},
        {-1000000000000000, "-29719-04-05T22:13:20Z"},
        {std::numeric_limits<std::int64_t>::max(), ""},
        {std::numeric_limits<std::int64_t>::min(), ""},
        {1'000'000'000'000'000'000, ""},
    };
    for (const auto& [ms, expected] : cases) {
        EXPECT_EQ(epoch_ms_to_iso(ms), expected) << ms;
    }
}

TEST(ShortLocateStatus, DisplaysVariantNames) {
    // The text is the enumerator's own name, so renaming one in the code does not by itself change
    // what is displayed, and this test would show a mismatch.
    EXPECT_EQ(to_string(ShortLocateStatus::Pending), "Pending");
    EXPECT_EQ(to_string(ShortLocateStatus::Quoted), "Quoted");
    EXPECT_EQ(to_string(ShortLocateStatus::Accepted), "Accepted");
    EXPECT_EQ(to_string(ShortLocateStatus::Declined), "Declined");
    EXPECT_EQ(to_string(ShortLocateStatus::Expired), "Expired");
    EXPECT_EQ(to_string(ShortLocateStatus::Failed), "Failed");
}

}  // namespace
}  // namespace quenda
