/*
 * Checks that message payloads are decoded into the right typed values for a given server version.
 * Most cases are tables that pair a raw payload, written with '|' for NUL, with the expected value
 * or the exact error text. Small builder functions supply the parts that the expected values have
 * in common. The remaining tests cover fields that exist only at some versions, lists whose length
 * is given in the message, and peek_message_key, which finds the request id even when the rest
 * cannot be decoded.
 */
#include "tws/messages.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tws_captures.hpp"
#include "tws_payload.hpp"

namespace tws {
namespace {

using quenda::test::nul;
using quenda::test::tws_capture;

// Builds the expected value for the recorded orders, which are all market orders to buy 100 shares
// for the day. The parameters are what differs between them; fields not set here keep their
// defaults.
OpenOrder market_buy(std::int64_t order_id, std::int64_t con_id, std::string symbol,
                     std::int64_t perm_id, std::string status) {
    OpenOrder o;
    o.order_id = order_id;
    o.contract.con_id = con_id;
    // Copied rather than moved, because the symbol is used again as the local symbol.
    o.contract.symbol = symbol;
    o.contract.sec_type = "STK";
    o.contract.exchange = "SMART";
    o.contract.currency = "USD";
    o.contract.local_symbol = symbol;
    o.contract.trading_class = "NMS";
    o.order.action = "BUY";
    o.order.total_quantity = 100;
    o.order.order_type = "MKT";
    // Both prices are expected as 0.0, although a market order uses neither.
    o.order.lmt_price = 0.0;
    o.order.aux_price = 0.0;
    o.order.tif = "DAY";
    o.order.account = "DU1234567";
    o.order.client_id = 100;
    o.order.perm_id = perm_id;
    o.state.status = std::move(status);
    return o;
}

// The currency is fixed to USD, which holds for both positions built with it.
Contract position_contract(std::int64_t con_id, std::string symbol, std::string sec_type,
                           std::string expiry, std::string multiplier, std::string exchange,
                           std::string local_symbol, std::string trading_class) {
    Contract c;
    c.con_id = con_id;
    c.symbol = std::move(symbol);
    c.sec_type = std::move(sec_type);
    c.last_trade_date_or_contract_month = std::move(expiry);
    c.multiplier = std::move(multiplier);
    c.exchange = std::move(exchange);
    c.currency = "USD";
    c.local_symbol = std::move(local_symbol);
    c.trading_class = std::move(trading_class);
    return c;
}

// The exchange goes into primary_exchange, not into exchange. The type defaults to STK, and only
// the bond entry at the end of the long list passes another one.
ContractDescription description(std::int64_t con_id, std::string symbol, std::string exchange,
                                std::string currency, std::vector<std::string> derivatives,
                                std::string sec_type = "STK") {
    ContractDescription d;
    d.contract.con_id = con_id;
    d.contract.symbol = std::move(symbol);
    d.contract.sec_type = std::move(sec_type);
    d.contract.primary_exchange = std::move(exchange);
    d.contract.currency = std::move(currency);
    d.derivative_sec_types = std::move(derivatives);
    return d;
}

// Uses `avg` for the last fill price too. That fits only orders where the two are equal, as in
// V-OS-4 with 196.52 in both places, or 0 in both while nothing is filled.
OrderStatus status(std::int64_t id, std::string text, double filled, double remaining, double avg,
                   std::int64_t perm_id) {
    OrderStatus s;
    s.order_id = id;
    s.status = std::move(text);
    s.filled = filled;
    s.remaining = remaining;
    s.avg_fill_price = avg;
    s.perm_id = perm_id;
    s.last_fill_price = avg;
    s.client_id = 100;
    return s;
}

// One payload, the server version to decode it at, and the value that must come out. The name
// identifies the vector when a check fails.
struct Vector {
    std::string name;
    int server_version;
    std::string raw;
    Message expected;
};

std::vector<Vector> recorded_vectors() {
    // Differs from the submitted order in its status and in the commission, which is filled in
    // below.
    OpenOrder tsla_filled = market_buy(13, 76792991, "TSLA", 1376327563, "Filled");
    tsla_filled.state.commission = 1.0;
    tsla_filled.state.commission_currency = "USD";

    // The 16 is the number of entries. Each entry gives the number of its derivative types before
    // the types themselves, so "5|CFD|OPT|IOPT|WAR|BAG" is one list and "0" an empty one. The last
    // entry has the contract id -1 and empty texts, and must still be kept.
    const std::string symbols_173 =
        "79|9000|16|76792991|TSLA|STK|ISLAND|USD|5|CFD|OPT|IOPT|WAR|BAG|78046366|TL0|STK|IBIS|"
        "EUR|2|CFD|IOPT|660309051|TSLT|STK|BATS|USD|2|OPT|BAG|684954177|TSL3|STK|LSEETF|USD|0|"
        "144303597|TSLA|STK|MEXI|MXN|0|603849333|YTSL|STK|AEQLIT|CAD|0|660309044|TSLZ|STK|BATS|"
        "USD|2|OPT|BAG|754543238|TSLY|STK|TSE|CAD|0|681568926|3TSE|STK|LSEETF|EUR|0|684954172|"
        "3TSL|STK|LSEETF|GBP|0|425172013|2TSL|STK|LSEETF|GBP|0|74619514|TXL|STK|VALUE|CAD|0|"
        "172604402|TSLA|STK|EBS|CHF|0|272100479|TES1|STK|BM|EUR|0|425172008|TSL2|STK|LSEETF|USD|"
        "0|-1||BOND|||0|";
    SymbolSamples samples_173{
        9000,
        {description(76792991, "TSLA", "ISLAND", "USD", {"CFD", "OPT", "IOPT", "WAR", "BAG"}),
         description(78046366, "TL0", "IBIS", "EUR", {"CFD", "IOPT"}),
         description(660309051, "TSLT", "BATS", "USD", {"OPT", "BAG"}),
         description(684954177, "TSL3", "LSEETF", "USD", {}),
         description(144303597, "TSLA", "MEXI", "MXN", {}),
         description(603849333, "YTSL", "AEQLIT", "CAD", {}),
         description(660309044, "TSLZ", "BATS", "USD", {"OPT", "BAG"}),
         description(754543238, "TSLY", "TSE", "CAD", {}),
         description(681568926, "3TSE", "LSEETF", "EUR", {}),
         description(684954172, "3TSL", "LSEETF", "GBP", {}),
         description(425172013, "2TSL", "LSEETF", "GBP", {}),
         description(74619514, "TXL", "VALUE", "CAD", {}),
         description(172604402, "TSLA", "EBS", "CHF", {}),
         description(272100479, "TES1", "BM", "EUR", {}),
         description(425172008, "TSL2", "LSEETF", "USD", {}),
         description(-1, "", "", "", {}, "BOND")}};
    SymbolSamples samples_176{
        9000,
        {description(76792991, "TSLA", "ISLAND", "USD", {"CFD", "OPT", "IOPT", "WAR", "BAG"}),
         description(78046366, "TL0", "IBIS", "EUR", {"CFD", "IOPT"})}};
    // The entries at 176 carry two more fields after the derivative types, here "TESLA INC" and an
    // empty one. Decoding them with the layout of 173 would take the name for the next contract
    // id.
    samples_176.descriptions[0].contract.description = "TESLA INC";
    samples_176.descriptions[1].contract.description = "TESLA INC";

    // A short position has a negative size.
    Position aapl{"ACCOUNT_ID",
                  position_contract(265598, "AAPL", "STK", "", "", "NASDAQ", "AAPL", "NMS"), -110,
                  201.8829709};
    Position es{"ACCOUNT_ID",
                position_contract(637533641, "ES", "FUT", "20250919", "50", "", "ESU5", "ES"), 1,
                315114.75};

    return {
        {"V-MA-2", 173, "15|1|DU1234567|", ManagedAccounts{{"DU1234567"}}},
        {"V-MA-3 with trailing comma", 173, "15|1|DU1234567,DU7654321,|",
         ManagedAccounts{{"DU1234567", "DU7654321"}}},
        {"V-ID-2", 173, "9|1|5|", NextValidId{5}},
        {"V-ERR-1", 173, "4|2|-1|2104|Market data farm connection is OK:usfarm||",
         Notice{-1, 2104, "Market data farm connection is OK:usfarm", ""}},
        {"V-ERR-4 at 165", 165, "4|2|41|202|Order Canceled - reason:||",
         Notice{41, 202, "Order Canceled - reason:", ""}},
        {"error unescaped", 176, "4|2|7|200|Caf\\u00e9 \\ud83d\\ude00 \\uZZZZ|{\"x\":1}|",
         Notice{7, 200, "Caf\xC3\xA9 \xF0\x9F\x98\x80 \\uZZZZ", "{\"x\":1}"}},
        {"V-POS-1", 173, tws_capture("position_aapl_short_173"), aapl},
        {"V-POS-2", 173,
         "61|3|ACCOUNT_ID|637533641|ES|FUT|20250919|0.0||50||USD|ESU5|ES|1|315114.75|", es},
        {"positionEnd", 173, "62|1|", PositionEnd{}},
        {"accountSummary", 176, "63|1|9000|DU1234567|NetLiquidation|246447.83|USD|",
         AccountSummary{9000, "DU1234567", "NetLiquidation", "246447.83", "USD"}},
        {"accountSummaryEnd", 176, "64|1|9000|", AccountSummaryEnd{9000}},
        {"V-OO-1", 173, tws_capture("open_order_aapl_presubmitted_173"),
         market_buy(5, 265598, "AAPL", 600745656, "PreSubmitted")},
        {"V-OO-2", 173, tws_capture("open_order_aapl_filled_173"),
         market_buy(5, 265598, "AAPL", 600745656, "Filled")},
        {"V-OO-3", 165, tws_capture("open_order_tsla_presubmitted_165"),
         market_buy(13, 76792991, "TSLA", 1376327563, "PreSubmitted")},
        {"V-OO-4", 165, tws_capture("open_order_tsla_filled_165"), tsla_filled},
        {"V-OS-1", 173, "3|5|PreSubmitted|0|100|0|600745656|0|0|100||0|",
         status(5, "PreSubmitted", 0, 100, 0, 600745656)},
        {"V-OS-2", 173, tws_capture("order_status_aapl_filled_173"),
         status(5, "Filled", 100, 0, 201.94, 600745656)},
        {"V-OS-4", 165, "3|13|Filled|100|0|196.52|1376327563|0|196.52|100||0||",
         status(13, "Filled", 100, 0, 196.52, 1376327563)},
        {"V-OS-5", 165, "3|41|Cancelled|0|100|0|71270927|0|0|100||0||",
         status(41, "Cancelled", 0, 100, 0, 71270927)},
        {"V-OE-1", 173, "53|1|", OpenOrderEnd{}},
        {"V-EX-1", 173, tws_capture("execution_aapl_173"),
         Execution{-1, 5, "0000e0d5.67fe667b.01.01"}},
        {"V-CR-1", 165,
         "59|1|00025b46.63f8f39c.01.01|1.0|USD|1.7976931348623157E308|1.7976931348623157E308|||",
         CommissionReport{"00025b46.63f8f39c.01.01"}},
        {"V-SS at 173", 173, symbols_173, samples_173},
        {"V-SS at 176", 176,
         "79|9000|2|76792991|TSLA|STK|ISLAND|USD|5|CFD|OPT|IOPT|WAR|BAG|TESLA INC||78046366|TL0|"
         "STK|IBIS|EUR|2|CFD|IOPT|TESLA INC||",
         samples_176},
        {"contractDataEnd", 165, "52|1|9001|", ContractDataEnd{9001}},
        {"V-PNL-1", 178, "94|9001|-123.45|2310.8|0.0|", Pnl{9001, -123.45, 2310.8, 0.0}},
        {"V-PNL-2", 178,
         "94|9001|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|",
         Pnl{9001, std::nullopt, std::nullopt, std::nullopt}},
        {"unknown id skipped", 178, "58|1|9000|3|", Unhandled{58}},
        {"execDetailsEnd skipped", 178, "55|1|9000|", Unhandled{55}},
    };
}

TEST(TwsDecode, RecordedVectorsAtTheirServerVersions) {
    for (const auto& v : recorded_vectors()) {
        const auto decoded = decode_message(nul(v.raw), v.server_version);
        // A failed decode stops the test, because the comparison below needs a value. A wrong
        // value only marks the vector as failed, and the loop goes on.
        ASSERT_TRUE(decoded) << v.name << ": " << decoded.error().text();
        EXPECT_TRUE(*decoded == v.expected) << v.name;
    }
}

TEST(TwsDecode, OpenOrderFieldGatesMatter) {
    // Read at the wrong version, the 173 message keeps faProfile that 177+ no longer has, and the
    // 165 message lacks the five fields of 170: one misaligns, the other runs short.
    const auto aapl = nul(tws_capture("open_order_aapl_filled_173"));
    // One field too many shifts the rest by one place. The shift is noticed only where a number is
    // expected and a text stands, which is "None" at field 62.
    const auto at_178 = decode_message(aapl, 178);
    ASSERT_FALSE(at_178);
    EXPECT_EQ(at_178.error().text(),
              "cannot decode openOrder message: field 62 (deltaNeutralAuxPrice) is not a number: "
              "\"None\"");
    const auto tsla = nul(tws_capture("open_order_tsla_presubmitted_165"));
    const auto tsla_at_170 = decode_message(tsla, 170);
    ASSERT_FALSE(tsla_at_170);
    EXPECT_EQ(tsla_at_170.error().text(),
              "cannot decode openOrder message: message ends before field 132 "
              "(minTradeQty..midOffsetAtHalf)");
}

TEST(TwsDecode, OpenOrderConditionsAreConsumed) {
    // conditionsCount sits between randomizePrice and adjustedOrderType ("None").
    const std::string base = tws_capture("open_order_aapl_presubmitted_173");
    // Puts a list of conditions into a recorded message that has none. The third 0 of the anchor
    // is the count, so it is replaced by the new count and the conditions.
    const auto with_conditions = [&](const std::string& conditions) {
        std::string raw = base;
        const std::string anchor = "|0|0|0|None|";
        // If the anchor were no longer in the capture, find would return npos and replace would
        // throw, so the test could not pass unnoticed on an unchanged message.
        raw.replace(raw.find(anchor), anchor.size(), "|0|0|" + conditions + "|None|");
        return decode_message(nul(raw), 173);
    };
    // Reads as a count of 2, a condition of type 1 with "a|1|150.0|265598|SMART|0", and one of
    // type 3 with "o|0|20250101". The final "1|0" belongs to the order and follows only a list
    // that is not empty: in the base message a count of 0 is followed directly by "None".
    const auto price_and_time = with_conditions("2|1|a|1|150.0|265598|SMART|0|3|o|0|20250101|1|0");
    ASSERT_TRUE(price_and_time) << price_and_time.error().text();
    // Equal to the order without conditions: they are read to keep the later fields aligned, but
    // not stored.
    EXPECT_TRUE(std::get<OpenOrder>(*price_and_time) ==
                market_buy(5, 265598, "AAPL", 600745656, "PreSubmitted"));

    // The number of fields depends on the type, so an unknown type cannot be skipped and the whole
    // message has to fail.
    const auto unknown = with_conditions("1|9|a");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(),
              "cannot decode openOrder message: field 112 (conditionType): unknown order "
              "condition type 9");
}

TEST(TwsDecode, ContractDataOfARecordedStock) {
    const std::string raw =
        "10|9001|TSLA|STK||0||SMART|USD|TSLA|NMS|NMS|76792991|0.01||ACTIVETIM,AD,WHATIF|SMART,"
        "AMEX,PSX|1|0|TESLA INC|NASDAQ||Consumer, Cyclical|Auto Manufacturers|"
        "Auto-Cars/Light Trucks|US/Eastern|20221229:0400-20221229:2000;20221230:0400-20221230:2000;"
        "20221231:CLOSED|20221229:0930-20221229:1600;20221231:CLOSED|||1|ISIN|US88160R1014|1|||"
        "26,26||COMMON|1|1|100||";
    const auto decoded = decode_message(nul(raw), 165);
    ASSERT_TRUE(decoded) << decoded.error().text();
    const auto& data = std::get<ContractData>(*decoded);
    EXPECT_EQ(data.req_id, 9001);
    const auto& d = data.details;
    EXPECT_EQ(d.contract.symbol, "TSLA");
    EXPECT_EQ(d.contract.sec_type, "STK");
    EXPECT_EQ(d.contract.con_id, 76792991);
    EXPECT_EQ(d.contract.exchange, "SMART");
    // Taken from a field much further on than the exchange, which is SMART here.
    EXPECT_EQ(d.contract.primary_exchange, "NASDAQ");
    EXPECT_EQ(d.contract.currency, "USD");
    EXPECT_EQ(d.contract.multiplier, "");
    EXPECT_EQ(d.market_name, "NMS");
    EXPECT_DOUBLE_EQ(d.min_tick, 0.01);
    EXPECT_EQ(d.long_name, "TESLA INC");
    // The comma belongs to the text; fields end only at a NUL.
    EXPECT_EQ(d.industry, "Consumer, Cyclical");
    EXPECT_EQ(d.subcategory, "Auto-Cars/Light Trucks");
    EXPECT_EQ(d.time_zone_id, "US/Eastern");
    // Split at ';' into one entry per session, with closed days kept.
    EXPECT_EQ(d.trading_hours,
              (std::vector<std::string>{"20221229:0400-20221229:2000",
                                        "20221230:0400-20221230:2000", "20221231:CLOSED"}));
    EXPECT_EQ(d.liquid_hours.size(), 2u);
    // The message gives a count of 1 and then one tag with its value.
    EXPECT_EQ(d.sec_id_list,
              (std::vector<std::pair<std::string, std::string>>{{"ISIN", "US88160R1014"}}));
    EXPECT_EQ(d.stock_type, "COMMON");
    EXPECT_EQ(d.min_size, 1.0);
    EXPECT_EQ(d.size_increment, 1.0);
    EXPECT_EQ(d.suggested_size_increment, 100.0);
}

// The position field is empty. Reading it as 0 would look like a flat position, so it becomes NaN,
// which needs isnan because NaN compares unequal even to itself.
TEST(TwsDecode, UnsetPositionIsNotANumber) {
    const auto decoded = decode_message(nul("61|3|DU1|1|X|STK||0.0|||NASDAQ|USD|X|NMS||1.5|"), 178);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(std::isnan(std::get<Position>(*decoded).position));
}

TEST(TwsDecode, MalformedMessagesAreErrorsNamingMessageAndField) {
    // Fields are counted from 0, the message id. "4|1|123|" has fields 0 to 2, so field 3 is the
    // missing one; the symbolSamples payload has fields 0 to 8 and ends before 9. An empty payload
    // is reported as an empty message id.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"4|1|123|", "cannot decode error message: message ends before field 3 (errorCode)"},
        {"3|x|Filled|",
         "cannot decode orderStatus message: field 1 (orderId) is not an integer: "
         "\"x\""},
        {"79|1|2|5|A|STK|X|USD|0|",
         "cannot decode symbolSamples message: message ends before "
         "field 9 (description)"},
        {"abc|1|", "message id is not a number: \"abc\""},
        {"", "message id is not a number: \"\""},
    };
    for (const auto& [raw, text] : cases) {
        const auto decoded = decode_message(nul(raw), 178);
        ASSERT_FALSE(decoded) << raw;
        EXPECT_EQ(decoded.error().kind(), ErrorKind::Protocol);
        EXPECT_EQ(decoded.error().text(), text) << raw;
    }
}

// Market-data messages as TWS lays them out at every server version from 165 to 178 (their
// last field gates are older): tickPrice and tickSize version 6, tickString, tickReqParams.
TEST(TwsDecode, MarketDataTicks) {
    // An empty size and a size of 2147483647, the largest 32-bit signed integer, both mean that
    // there is no size. The price of -1 is passed on as it stands, so whoever uses the tick has to
    // recognise it.
    const std::vector<std::pair<std::string, Message>> cases = {
        {"1|6|1000000001|1|201.94|300|1|", TickPrice{1000000001, kBid, 201.94, 300.0, 1}},
        {"1|6|1000000001|2|201.95|1.5|0|", TickPrice{1000000001, kAsk, 201.95, 1.5, 0}},
        {"1|6|1000000001|4|201.9|100|0|", TickPrice{1000000001, kLast, 201.9, 100.0, 0}},
        // "No price available": -1 with an empty size.
        {"1|6|10025|1|-1.00||1|", TickPrice{10025, kBid, -1.0, std::nullopt, 1}},
        {"1|6|7|66|150.25|2147483647|6|", TickPrice{7, kDelayedBid, 150.25, std::nullopt, 6}},
        {"1|6|7|68|150.3|200|0|", TickPrice{7, kDelayedLast, 150.3, 200.0, 0}},
        {"2|6|7|0|300|", TickSize{7, 0, 300.0}},
        {"2|6|7|69|0.25|", TickSize{7, 69, 0.25}},
        {"46|6|7|45|1752606307|", TickString{7, kLastTimestamp, "1752606307"}},
        {"46|6|7|88|1752606307|", TickString{7, kDelayedLastTimestamp, "1752606307"}},
        {"81|7|0.01|9c0001|3|", TickReqParams{7, 0.01, "9c0001", 3}},
        // A field added by a later server is ignored.
        {"81|7|0.01|9c0001|3|extra|", TickReqParams{7, 0.01, "9c0001", 3}},
    };
    // The two ends of the supported range must give the same result.
    for (const int version : {165, 178}) {
        for (const auto& [raw, expected] : cases) {
            const auto decoded = decode_message(nul(raw), version);
            ASSERT_TRUE(decoded) << raw << ": " << decoded.error().text();
            EXPECT_EQ(*decoded, expected) << raw << " at " << version;
        }
    }
}

TEST(TwsDecode, MalformedTicksNameTheirField) {
    // A NUL ends a field and does not open another one. "2|6|7|" therefore has three fields, and
    // tickType is reported as missing, not as an empty number.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1|6|7|1|abc|100|0|",
         "cannot decode tickPrice message: field 4 (price) is not a number: \"abc\""},
        {"1|6|7|1|150|", "cannot decode tickPrice message: message ends before field 5 (size)"},
        {"2|6|7|", "cannot decode tickSize message: message ends before field 3 (tickType)"},
        {"46|6|7|45|", "cannot decode tickString message: message ends before field 4 (value)"},
        {"81|7|0.01|",
         "cannot decode tickReqParams message: message ends before field 3 (bboExchange)"},
    };
    for (const auto& [raw, text] : cases) {
        const auto decoded = decode_message(nul(raw), 178);
        ASSERT_FALSE(decoded) << raw;
        EXPECT_EQ(decoded.error().text(), text) << raw;
    }
}

TEST(TwsDecode, HostileCountsDoNotAllocate) {
    // A count of 2^62 descriptions with no data ends at the first missing field.
    const auto decoded = decode_message(nul("79|1|4611686018427387904|"), 178);
    ASSERT_FALSE(decoded);
}

TEST(TwsPeek, FindsTheIdOfUndecodableMessages) {
    struct Case {
        std::string raw;
        int message_id;
        std::optional<std::int64_t> id;
    };
    // The id is field 1 for messages such as 79, 3, 94 and 81, and field 2 for 4, 63, 1, 2 and 46,
    // where a version comes first. Position rows have no id, and "1|6|" ends before it; both still
    // give a key, only without an id.
    const std::vector<Case> cases = {
        {"79|9000|x|", 79, 9000},  {"4|2|41|abc|", 4, 41},
        {"63|1|77|", 63, 77},      {"3|13|Filled|", 3, 13},
        {"94|9001|x|", 94, 9001},  {"61|3|DU1|", 61, std::nullopt},
        {"1|6|", 1, std::nullopt}, {"1|6|1000000001|1|x|", 1, 1000000001},
        {"2|6|7|0|", 2, 7},        {"46|6|7|45|", 46, 7},
        {"81|9|x|", 81, 9}};
    for (const auto& c : cases) {
        const auto key = peek_message_key(nul(c.raw));
        ASSERT_TRUE(key) << c.raw;
        EXPECT_EQ(key->message_id, c.message_id) << c.raw;
        EXPECT_EQ(key->id, c.id) << c.raw;
    }
    // Without a numeric message id there is no way to tell where the request id would be, so there
    // is no key at all.
    EXPECT_FALSE(peek_message_key(nul("x|1|")));
}

}  // namespace
}  // namespace tws
