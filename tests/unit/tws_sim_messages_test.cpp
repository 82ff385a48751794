// The simulator's encoders against real TWS traffic recorded at its own server version: the
// simulator must reproduce the recorded messages byte for byte from the same book values.

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/tws/messages.hpp"
#include "tws_captures.hpp"

namespace sim::tws {
namespace {

// A vector written with `|` for each NUL terminator, as in the protocol notes.
std::string wire(std::string text) {
    // Replaces every bar, so a vector cannot contain a literal bar inside a field.
    std::replace(text.begin(), text.end(), '|', '\0');
    return text;
}

// Each field ends in a NUL, so counting NULs counts fields, including empty ones. Text after the
// last NUL would not be counted.
std::size_t field_count(const std::string& payload) {
    return static_cast<std::size_t>(std::count(payload.begin(), payload.end(), '\0'));
}

// Returns a copy, so a test can alter its contract freely. An unknown symbol records a failure and
// yields a default contract; the test carries on, because the fatal assertion macros cannot be
// used in a function that returns a value.
Contract builtin(std::string_view symbol) {
    for (Contract& c : builtin_contracts()) {
        if (c.symbol == symbol) {
            return c;
        }
    }
    ADD_FAILURE() << "no built-in " << symbol;
    return {};
}

// The contract supplies just the con_id here, so the same contract must also be passed to encoders
// that take both. Fill quantity and prices keep their defaults, which suits an unfilled order; a
// test for a filled one sets them itself.
Order market_buy(int order_id, const Contract& contract, std::int64_t perm_id, std::string status) {
    Order order;
    order.order_id = order_id;
    order.client_id = 100;
    order.perm_id = perm_id;
    order.account = "DU1234567";
    order.con_id = contract.con_id;
    order.action = "BUY";
    order.quantity = 100;
    order.order_type = "MKT";
    order.status = std::move(status);
    return order;
}

TEST(TwsSimJavaDouble, PrintsLikeJava) {
    // Covers both sides of Java's switch in notation: 0.001 is still plain decimal, while 1e7 and
    // 1.5e-5 use an exponent. At least one fraction digit is kept, hence 100.0 and 1.0E7. The last
    // value is the largest double, which the messages below use for a missing amount.
    const std::pair<double, std::string_view> cases[] = {
        {0.0, "0.0"},       {100.0, "100.0"},
        {150.25, "150.25"}, {-123.45, "-123.45"},
        {0.001, "0.001"},   {1e7, "1.0E7"},
        {1.5e-5, "1.5E-5"}, {1.7976931348623157e308, "1.7976931348623157E308"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(java_double(value), text) << value;
    }
}

// The 165 capture carries one extra trailing empty field that the simulator does not write.
std::string without_last_field(std::string text) {
    // Works on the bar form, before wire is applied. The last field is empty, so removing its
    // terminator removes the whole field. The text must not be empty.
    text.pop_back();
    return text;
}

// The order ids and permanent ids passed here have to equal those in the captures, since the whole
// payload is compared.
TEST(TwsSimMessages, OpenOrderMatchesRecordedTraffic) {
    const Contract aapl = builtin("AAPL");
    EXPECT_EQ(open_order(173, market_buy(5, aapl, 600745656, "PreSubmitted"), aapl),
              wire(quenda::test::tws_capture("open_order_aapl_presubmitted_173")));
    const Contract tsla = builtin("TSLA");
    EXPECT_EQ(
        open_order(165, market_buy(13, tsla, 1376327563, "PreSubmitted"), tsla),
        wire(without_last_field(quenda::test::tws_capture("open_order_tsla_presubmitted_165"))));
}

TEST(TwsSimMessages, OpenOrderFieldCountFollowsServerVersion) {
    const Contract aapl = builtin("AAPL");
    // The order is the same for every version below, so a change in the count comes from the
    // version alone.
    const Order order = market_buy(5, aapl, 1, "Submitted");
    // faProfile goes at 177; group M and the full order preview block grow it up to 200.
    const std::pair<int, std::size_t> cases[] = {
        {165, 131}, {170, 136}, {176, 136}, {177, 135}, {178, 135},
        {183, 136}, {193, 141}, {195, 154}, {200, 156},
    };
    // Neighbouring versions pin where the layout changes: 176 gives 136 fields and 177 gives 135,
    // one fewer, while 178 stays at 135.
    for (const auto& [sv, count] : cases) {
        EXPECT_EQ(field_count(open_order(sv, order, aapl)), count) << "sv " << sv;
    }
}

TEST(TwsSimMessages, SmallMessagesMatchRecordedTraffic) {
    const Contract aapl = builtin("AAPL");
    const Contract tsla = builtin("TSLA");
    Order filled = market_buy(5, aapl, 600745656, "Filled");
    // A full fill of the 100 ordered. Both the order status and the execution message below are
    // built from this order, so these values must agree with two captures.
    filled.filled = 100;
    filled.average_fill_price = 201.94;
    filled.last_fill_price = 201.94;
    const Execution execution{"0000e0d5.67fe667b.01.01", "20250415  19:38:31", "IEX", 100, 201.94};
    // The error message has three layouts: at 165 it ends after the text, at 173 an empty field
    // follows, and at 200 the leading 2 is gone and the time is appended. Number styles differ
    // too: order status writes a zero price as 0, while profit and loss writes 0.0. Missing profit
    // and loss values become the largest double, not empty text.
    const std::pair<std::string, std::string> cases[] = {
        {server_version_reply(173, "20250415 19:38:30 British Summer Time"),
         "173|20250415 19:38:30 British Summer Time|"},
        {managed_accounts({"DU1234567"}), "15|1|DU1234567|"},
        {managed_accounts({"DU1234567", "DU7654321"}), "15|1|DU1234567,DU7654321|"},
        {next_valid_id(1), "9|1|1|"},
        {error_message(173, -1, 2104, "Market data farm connection is OK:usfarm", 0),
         "4|2|-1|2104|Market data farm connection is OK:usfarm||"},
        {error_message(165, 41, 202, "Order Canceled - reason:", 0),
         "4|2|41|202|Order Canceled - reason:|"},
        {error_message(200, -1, 2104, "Market data farm connection is OK:usfarm", 1752606307123),
         "4|-1|2104|Market data farm connection is OK:usfarm||1752606307123|"},
        {position({"ACCOUNT_ID", 265598, -110, 201.8829709}, aapl),
         quenda::test::tws_capture("position_aapl_short_173")},
        {position_end(), "62|1|"},
        {order_status(market_buy(5, aapl, 600745656, "PreSubmitted")),
         "3|5|PreSubmitted|0|100|0|600745656|0|0|100||0|"},
        {order_status(filled), quenda::test::tws_capture("order_status_aapl_filled_173")},
        {exec_details(173, -1, filled, aapl, execution),
         quenda::test::tws_capture("execution_aapl_173")},
        {commission_report("00025b46.63f8f39c.01.01", 1.0, "USD"),
         "59|1|00025b46.63f8f39c.01.01|1.0|USD|1.7976931348623157E308|1.7976931348623157E308||"},
        {open_order_end(), "53|1|"},
        {pnl(9001, -123.45, 2310.8, 0.0), "94|9001|-123.45|2310.8|0.0|"},
        {pnl(9001, std::nullopt, std::nullopt, std::nullopt),
         "94|9001|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"},
    };
    // Captures are stored with bars as well, so literals and captures both go through wire.
    for (const auto& [encoded, expected] : cases) {
        EXPECT_EQ(encoded, wire(expected));
    }
}

TEST(TwsSimMessages, ContractDataMatchesRecordedTraffic) {
    // V-CD-1 (sv 165) without the extra trailing empty field of that capture.
    const std::string recorded =
        "10|9001|TSLA|STK||0||SMART|USD|TSLA|NMS|NMS|76792991|0.01||ACTIVETIM,AD,ADJUST,ALERT,"
        "ALGO,ALLOC,AON,AVGCOST,BASKET,BENCHPX,CASHQTY,COND,CONDORDER,DARKONLY,DARKPOLL,DAY,DEACT,"
        "DEACTDIS,DEACTEOD,DIS,DUR,GAT,GTC,GTD,GTT,HID,IBKRATS,ICE,IMB,IOC,LIT,LMT,LOC,MIDPX,MIT,"
        "MKT,MOC,MTL,NGCOMB,NODARK,NONALGO,OCA,OPG,OPGREROUT,PEGBENCH,PEGMID,POSTATS,POSTONLY,"
        "PREOPGRTH,PRICECHK,REL,REL2MID,RELPCTOFS,RPI,RTH,SCALE,SCALEODD,SCALERST,SIZECHK,SNAPMID,"
        "SNAPMKT,SNAPREL,STP,STPLMT,SWEEP,TRAIL,TRAILLIT,TRAILLMT,TRAILMIT,WHATIF|SMART,AMEX,NYSE,"
        "CBOE,PHLX,ISE,CHX,ARCA,ISLAND,DRCTEDGE,BEX,BATS,EDGEA,CSFBALGO,JEFFALGO,BYX,IEX,EDGX,"
        "FOXRIVER,PEARL,NYSENAT,LTSE,MEMX,PSX|1|0|TESLA INC|NASDAQ||Consumer, Cyclical|Auto "
        "Manufacturers|Auto-Cars/Light Trucks|US/Eastern|20221229:0400-20221229:2000;20221230:"
        "0400-20221230:2000;20221231:CLOSED;20230101:CLOSED;20230102:CLOSED;20230103:0400-"
        "20230103:2000|20221229:0930-20221229:1600;20221230:0930-20221230:1600;20221231:CLOSED;"
        "20230101:CLOSED;20230102:CLOSED;20230103:0930-20230103:1600|||1|ISIN|US88160R1014|1|||26,"
        "26,26,26,26,26,26,26,26,26,26,26,26,26,26,26,26,26,26,26,26,26,26,26||COMMON|1|1|100|";
    const Contract tsla = builtin("TSLA");
    // Byte equality is checked at 165, the version of the recording. For 186 only the growth by
    // two fields is checked, so the position and content of the additions are not covered.
    EXPECT_EQ(contract_data(165, 9001, tsla, "SMART"), wire(recorded));
    // 182 adds lastTradeDate, 186 the (empty) list of ineligibility reasons.
    EXPECT_EQ(field_count(contract_data(186, 9001, tsla, "SMART")),
              field_count(wire(recorded)) + 2);
    // The end marker repeats request id 9001, which ties it to the data message above.
    EXPECT_EQ(contract_data_end(9001), wire("52|1|9001|"));
}

TEST(TwsSimMessages, SymbolSamplesGainDescriptionsAt176) {
    Contract tsla = builtin("TSLA");
    // Starts as a copy, so fields not overwritten below keep their TSLA values; that is why the
    // expected row for TL0 also ends in TESLA INC.
    Contract tl0 = tsla;
    tl0.con_id = 78046366;
    tl0.symbol = "TL0";
    tl0.sample_exchange = "IBIS";
    tl0.currency = "EUR";
    tl0.derivative_sec_types = {"CFD", "IOPT"};
    // The count after the currency tells a reader how many derivative types follow: 5 for TSLA and
    // 2 for TL0. At 176 a row then closes with the description and an empty field.
    EXPECT_EQ(symbol_samples(176, 9000, {&tsla, &tl0}),
              wire("79|9000|2|76792991|TSLA|STK|ISLAND|USD|5|CFD|OPT|IOPT|WAR|BAG|TESLA INC||"
                   "78046366|TL0|STK|IBIS|EUR|2|CFD|IOPT|TESLA INC||"));
    // At 173 the row stops after the derivative types, with no placeholder for the two later
    // fields. The leading count is 1 because a single contract is passed.
    EXPECT_EQ(symbol_samples(173, 9000, {&tl0}),
              wire("79|9000|1|78046366|TL0|STK|IBIS|EUR|2|CFD|IOPT|"));
}

}  // namespace
}  // namespace sim::tws
