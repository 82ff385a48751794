/*
 * Pins the exact text of order, cancel and close requests. A random UUID is reduced to a counter,
 * the counter and a tracking text form the request id, and that id goes into an order or close
 * body, which a request builder then pairs with a URL, method and headers. The remaining cases fix
 * the number formats and the rules for leaving a member out. Bodies are compared as whole strings,
 * so any change in member order, spacing or number form fails.
 */
#include "dxtrade/order_requests.hpp"

#include <cmath>
#include <limits>
#include <regex>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quenda::dxtrade {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

const HeaderList kHeaders{{"X-CSRF-Token", "tok"}, {"Cookie", "a=1"}};

// Builds a EURUSD ticket that is good till cancelled and has no limit price, instrument id or
// position effect, so that each case sets only what it tests.
OrderTicket ticket(std::string side, double quantity, std::string type = "MARKET") {
    return {"EURUSD",     std::move(side), quantity,     std::move(type),
            std::nullopt, "GTC",           std::nullopt, std::nullopt};
}

TEST(RequestId, CounterIsTheBigEndianUuidModulo9000Plus1000) {
    Uuid zero;
    EXPECT_EQ(request_counter(zero), 1000);
    Uuid last_byte;
    // Byte 15 is the least significant, so 0xFF there adds 255 to the base of 1000.
    last_byte.bytes[15] = 0xFF;
    EXPECT_EQ(request_counter(last_byte), 1255);
    Uuid all_ones;
    // All 128 bits must take part: using only the low 64 bits would give 4615 here.
    all_ones.bytes.fill(0xFF);
    // (2^128 - 1) mod 9000 = 7455.
    EXPECT_EQ(request_counter(all_ones), 8455);
    // An empty tracking text still leaves the dash at the end.
    EXPECT_EQ(request_id(zero, "trk-1"), "gwt-uid-1000-trk-1");
    EXPECT_EQ(request_id(zero, ""), "gwt-uid-1000-");
}

TEST(RequestId, RandomUuidsAreVersion4AndDiffer) {
    // The fixed 4 is the version digit, and the group starting with 8, 9, a or b holds the variant
    // bits. Hex digits must be lower case.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const auto first = random_uuid();
    const auto second = random_uuid();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(std::regex_match(format_uuid(*first), form)) << format_uuid(*first);
    EXPECT_NE(format_uuid(*first), format_uuid(*second));
    const int counter = request_counter(*first);
    EXPECT_GE(counter, 1000);
    EXPECT_LE(counter, 9999);
}

TEST(OrderBody, SignedQuantity) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* side;
        double quantity;
        const char* expected;
    };
    // The sign comes from the side alone: exactly "SELL" gives a negative number, anything else,
    // even "sell", a positive one, whatever sign the quantity had. Whole values are written
    // without a fraction, except zero, which stays "0.0" or "-0.0". NaN becomes null, and values
    // beyond the signed 64-bit range, infinity included, stop at its ends.
    const Case cases[] = {
        {"SELL", 10, "-10"},
        {"SELL", -10, "-10"},
        {"sell", 10, "10"},
        {"BUY", -10, "10"},
        {"BUY", 2.5, "2.5"},
        {"SELL", 2.5, "-2.5"},
        {"BUY", 0, "0.0"},
        {"SELL", 0, "-0.0"},
        {"BUY", 3.0, "3"},
        {"BUY", std::nan(""), "null"},
        {"BUY", kInf, "9223372036854775807"},
        {"SELL", kInf, "-9223372036854775808"},
        {"BUY", 1e19, "9223372036854775807"},
        {"SELL", 9223372036854775808.0, "-9223372036854775808"},
        {"BUY", 100000, "100000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(signed_quantity_json(c.side, c.quantity), c.expected)
            << c.side << " " << c.quantity;
    }
}

TEST(OrderBody, InstrumentIdIsASigned64BitDecimalOrNothing) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    // The whole text must be a number with at most one sign; spaces and fractions are refused. The
    // range is lopsided: 9223372036854775808 fits only with a minus sign.
    const Case cases[] = {
        {"12345", 12345},
        {"+7", 7},
        {"-3", -3},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"ABC", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"+-5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1.0", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_instrument_id(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(OrderBody, IsCompactWithMembersInAscendingOrder) {
    struct Case {
        std::string account;
        OrderTicket ticket;
        std::string expected;
    };
    // The leg most rows share: without a position effect it says OPENING, and without an
    // instrument id that member is left out.
    const std::string leg_opening =
        R"("legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"EURUSD"}])";
    // Takes the ticket by value, changes that copy and returns it, so a row can adjust single
    // fields inside the initializer list.
    auto with = [](OrderTicket t, auto change) {
        change(t);
        return t;
    };
    // A limit price is sent only when it is set and the type is exactly LIMIT or STOP_LIMIT. For
    // other types it is dropped without an error, while an infinite price is sent as null. Prices
    // and quantities are written differently: a price of 2.0 keeps its fraction, a quantity of 1
    // has none.
    const Case cases[] = {
        {"default:1", ticket("BUY", 100000),
         R"({"accountId":"default:1","directExchange":false,)" + leg_opening +
             R"(,"orderSide":"BUY","orderType":"MARKET","quantity":100000,"requestId":"gwt-uid-1000-t","timeInForce":"GTC"})"},
        // A session without an account names the empty one.
        {"", ticket("SELL", 2.5),
         R"({"accountId":"","directExchange":false,)" + leg_opening +
             R"(,"orderSide":"SELL","orderType":"MARKET","quantity":-2.5,"requestId":"gwt-uid-1000-t","timeInForce":"GTC"})"},
        {"a", with(ticket("BUY", 1, "LIMIT"), [](OrderTicket& t) { t.limit_price = 1.0725; }),
         R"({"accountId":"a","directExchange":false,)" + leg_opening +
             R"(,"limitPrice":1.0725,"orderSide":"BUY","orderType":"LIMIT","quantity":1,"requestId":"gwt-uid-1000-t","timeInForce":"GTC"})"},
        {"a", with(ticket("BUY", 1, "STOP_LIMIT"), [](OrderTicket& t) { t.limit_price = 2.0; }),
         R"({"accountId":"a","directExchange":false,)" + leg_opening +
             R"(,"limitPrice":2.0,"orderSide":"BUY","orderType":"STOP_LIMIT","quantity":1,"requestId":"gwt-uid-1000-t","timeInForce":"GTC"})"},
        {"a",
         with(ticket("BUY", 1, "LIMIT"),
              [](OrderTicket& t) { t.limit_price = std::numeric_limits<double>::infinity(); }),
         R"({"accountId":"a","directExchange":false,)" + leg_opening +
             R"(,"limitPrice":null,"orderSide":"BUY","orderType":"LIMIT","quantity":1,"requestId":"gwt-uid-1000-t","timeInForce":"GTC"})"},
        // No limit price for a priced type, and none for STOP or a lower-case "limit".
        {"a", ticket("BUY", 1, "LIMIT"),
         R"({"accountId":"a","directExchange":false,)" + leg_opening +
             R"(,"orderSide":"BUY","orderType":"LIMIT","quantity":1,"requestId":"gwt-uid-1000-t","timeInForce":"GTC"})"},
        {"a", with(ticket("BUY", 1, "STOP"), [](OrderTicket& t) { t.limit_price = 1.5; }),
         R"({"accountId":"a","directExchange":false,)" + leg_opening +
             R"(,"orderSide":"BUY","orderType":"STOP","quantity":1,"requestId":"gwt-uid-1000-t","timeInForce":"GTC"})"},
        {"a", with(ticket("BUY", 1, "limit"), [](OrderTicket& t) { t.limit_price = 1.5; }),
         R"({"accountId":"a","directExchange":false,)" + leg_opening +
             R"(,"orderSide":"BUY","orderType":"limit","quantity":1,"requestId":"gwt-uid-1000-t","timeInForce":"GTC"})"},
        {"a",
         with(ticket("BUY", 1),
              [](OrderTicket& t) {
                  // The id is sent as the number 3438, without its plus sign, and comes first in
                  // the leg because members are sorted by name.
                  t.instrument_id = "+3438";
                  t.position_effect = "CLOSING";
              }),
         R"({"accountId":"a","directExchange":false,"legs":[{"instrumentId":3438,"positionEffect":"CLOSING","ratioQuantity":1,"symbol":"EURUSD"}],"orderSide":"BUY","orderType":"MARKET","quantity":1,"requestId":"gwt-uid-1000-t","timeInForce":"GTC"})"},
        {"a",
         with(ticket("BUY", 1),
              [](OrderTicket& t) {
                  // An id that doesn't parse is left out and the order body is still built. An
                  // empty position effect counts as set, so it is sent as "" and OPENING is not
                  // filled in.
                  t.instrument_id = "ABC";
                  t.position_effect = "";
              }),
         R"({"accountId":"a","directExchange":false,"legs":[{"positionEffect":"","ratioQuantity":1,"symbol":"EURUSD"}],"orderSide":"BUY","orderType":"MARKET","quantity":1,"requestId":"gwt-uid-1000-t","timeInForce":"GTC"})"},
        // Texts are passed unchanged and escaped as JSON.
        {"a\"b", with(ticket("buy", 0), [](OrderTicket& t) { t.symbol = "BRK/B \u00e9"; }),
         "{\"accountId\":\"a\\\"b\",\"directExchange\":false,\"legs\":[{\"positionEffect\":"
         "\"OPENING\",\"ratioQuantity\":1,\"symbol\":\"BRK/B \u00e9\"}],\"orderSide\":\"buy\","
         "\"orderType\":\"MARKET\",\"quantity\":0.0,\"requestId\":\"gwt-uid-1000-t\","
         "\"timeInForce\":\"GTC\"}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(order_body(c.account, c.ticket, "gwt-uid-1000-t"), c.expected);
    }
}

TEST(OrderRequests, UrlsMethodsAndHeaders) {
    struct Case {
        HttpRequest request;
        Method method;
        std::string url;
        std::string body;
    };
    // Cancelling puts its account and order chain in the query and sends no body; the colon in the
    // account must be escaped as %3A. The other builders pass the given body through unchanged.
    const Case cases[] = {
        {precheck_request("https://h", kHeaders, "{}"), Method::Post,
         "https://h/api/prospectiveMetrics/orders/single", "{}"},
        {order_request("https://h", kHeaders, "{}"), Method::Post, "https://h/api/orders/single",
         "{}"},
        {cancel_request("https://h", kHeaders, "default:1210000001", "48213377"), Method::Delete,
         "https://h/api/orders/cancel?accountId=default%3A1210000001&orderChainId=48213377", ""},
        {cancel_request("https://h", kHeaders, "a b&c", "1/2"), Method::Delete,
         "https://h/api/orders/cancel?accountId=a%20b%26c&orderChainId=1%2F2", ""},
        {close_request("https://h", kHeaders, "{}"), Method::Post, "https://h/api/positions/close",
         "{}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.request.method, c.method) << c.url;
        EXPECT_EQ(c.request.url, c.url);
        EXPECT_EQ(c.request.body, c.body);
        // ElementsAre also checks order and count, so a builder that added or reordered headers
        // would fail.
        EXPECT_THAT(c.request.headers,
                    ElementsAre(Pair("X-CSRF-Token", "tok"), Pair("Cookie", "a=1")));
    }
}

TEST(CloseBody, LeavesAnAbsentAccountOutOfTheKey) {
    // Only an absent account is left out of the key. An empty position code or symbol is still
    // sent as "", just as order_body sends an empty account.
    EXPECT_EQ(
        close_body("default:1", "271828182", "EURUSD", "gwt-uid-1234-u"),
        R"({"positionKey":{"accountId":"default:1","positionCode":"271828182","symbol":"EURUSD"},"requestId":"gwt-uid-1234-u"})");
    EXPECT_EQ(close_body(std::nullopt, "", "", "r"),
              R"({"positionKey":{"positionCode":"","symbol":""},"requestId":"r"})");
}

}  // namespace
}  // namespace quenda::dxtrade
