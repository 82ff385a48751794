/*
 * Checks the client's request encoders and handshake functions by comparing their output with
 * literal wire text. Expected messages are written with a bar for each NUL terminator; nul turns
 * them into wire bytes, and fields splits a payload back so that long orders can be compared by
 * position. The server version passed to an encoder decides which fields it writes, so several
 * requests are pinned at two versions. Refused input is checked through the returned error.
 */
#include "tws/requests.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tws/handshake.hpp"
#include "tws_payload.hpp"

namespace tws {
namespace {

using quenda::test::nul;

// Splits at terminators, not separators: a NUL closes the current field, so two in a row yield an
// empty field and text after the last NUL is dropped. For example 4, 1 and 42, each followed by a
// NUL, give three fields, not four.
std::vector<std::string> fields(const std::string& payload) {
    std::vector<std::string> out;
    std::string field;
    for (const char c : payload) {
        if (c == '\0') {
            out.push_back(field);
            field.clear();
        } else {
            field.push_back(c);
        }
    }
    return out;
}

// Shared base order. Its values are spelled out in the expected bytes of the 178 test, and the
// fractional quantity test relies on the 150.25 limit price, so a change here must be carried into
// both.
Order aapl_limit_buy() {
    Order order;
    order.action = "BUY";
    order.total_quantity = 100;
    order.order_type = "LMT";
    order.lmt_price = 150.25;
    order.tif = "GTC";
    order.account = "DU1234567";
    return order;
}

TEST(TwsEncode, SimpleRequestsByteForByte) {
    // Contract details gain one trailing empty field between 175 and 176, and cancel order gains
    // one between 168 and 178. Encoders that can refuse their input return a result, which value()
    // unwraps.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {encode_start_api(28), "71|2|28||"},
        {encode_req_managed_accounts(), "17|1|"},
        {encode_req_positions(), "61|1|"},
        {encode_cancel_positions(), "64|1|"},
        {encode_req_all_open_orders(), "16|1|"},
        {encode_req_account_summary(9000, "All", "NetLiquidation,TotalCashValue,GrossPositionValue")
             .value(),
         "62|1|9000|All|NetLiquidation,TotalCashValue,GrossPositionValue|"},
        {encode_cancel_account_summary(9000), "63|1|9000|"},
        {encode_req_pnl(9001, "DU1234567", "").value(), "92|9001|DU1234567||"},
        {encode_cancel_pnl(9001), "93|9001|"},
        {encode_req_matching_symbols(9000, "TSLA").value(), "81|9000|TSLA|"},
        {encode_req_contract_details(9001, Contract::stock("AAPL"), 176).value(),
         "9|8|9001|0|AAPL|STK|||||SMART||USD|||0||||"},
        {encode_req_contract_details(9001, Contract::stock("AAPL"), 175).value(),
         "9|8|9001|0|AAPL|STK|||||SMART||USD|||0|||"},
        {encode_cancel_order(42, 178), "4|1|42||"},
        {encode_req_mkt_data(1000000001, Contract::stock("AAPL")).value(),
         "1|11|1000000001|0|AAPL|STK||0|||SMART||USD|||0||0|0||"},
        {encode_cancel_mkt_data(1000000001), "2|2|1000000001|"},
        {encode_req_market_data_type(MarketDataType::Delayed), "59|1|3|"},
        {encode_req_market_data_type(MarketDataType::Live), "59|1|1|"},
        {encode_cancel_order(42, 168), "4|1|42|"},
    };
    for (const auto& [encoded, expected] : cases) {
        EXPECT_EQ(encoded, nul(expected));
    }
}

TEST(TwsEncode, PlaceOrderAt178MatchesTheReferenceLayout) {
    const auto encoded = encode_place_order(42, Contract::stock("AAPL"), aapl_limit_buy(), 178);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded,
              nul("3|42|0|AAPL|STK||0|||SMART||USD|||||BUY|100|LMT|150.25||GTC||DU1234567||0||1|0|"
                  "0|0|0|0|0|0||0|||||||0||-1|0|||0|||0|0||0||||||0|||||0|||||||||||0|||0|0|||0||0|"
                  "0|0|0|||||||0|||||||||0|0|0||||0|||"));
    // Pins the count the 176 check builds on: 114 fields here and one extra there make 115.
    EXPECT_EQ(fields(*encoded).size(), 114u);
    // faProfile (until 176) sits after faPercentage, field 41.
    auto at_176 =
        fields(encode_place_order(42, Contract::stock("AAPL"), aapl_limit_buy(), 176).value());
    ASSERT_EQ(at_176.size(), 115u);
    // Removing index 42 shifts the later fields back by one, so the comparison also shows that the
    // two versions differ nowhere else.
    at_176.erase(at_176.begin() + 42);
    EXPECT_EQ(at_176, fields(*encoded));
}

TEST(TwsEncode, PlaceOrderAt165MatchesARecordedClient) {
    // Encoded by another client for a live TWS at version 165. It spells two defaults differently
    // (both accepted by TWS): auctionStrategy empty where we send 0, usePriceMgmtAlgo 0 where we
    // send it empty.
    auto recorded = fields(nul(
        "3|13|0|TSLA|STK||0|||SMART||USD|||||BUY|100|MKT|||DAY||||0||1|0|0|0|0|0|0|0||0||||||||0||-"
        "1|"
        "0|||0|||0|0||||||||0|||||0|||||||||||0|||0|0|||0||0|0|0|0|||||||0|||||||||0|0|0|0|||0|"));
    // Must stop the test on a mismatch, because the fixed indexes below could then hit another
    // field or run past the end.
    ASSERT_EQ(recorded.size(), 113u);
    // The recorded spelling is checked before it is overwritten, so a wrong index fails here
    // instead of masking a real difference.
    EXPECT_EQ(recorded[56], "");
    recorded[56] = "0";
    EXPECT_EQ(recorded[109], "0");
    recorded[109] = "";

    // Prices and account stay unset. The recording has empty fields at 19, 20 and 23, so unset
    // values must encode as empty text, not as 0.
    Order order;
    order.action = "BUY";
    order.total_quantity = 100;
    order.order_type = "MKT";
    order.tif = "DAY";
    const auto encoded = encode_place_order(13, Contract::stock("TSLA"), order, 165);
    ASSERT_TRUE(encoded);
    const auto ours = fields(*encoded);
    ASSERT_EQ(ours.size(), recorded.size());
    // Comparing by position names the field that differs, which a comparison of whole payloads
    // would not.
    for (std::size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i], recorded[i]) << "field " << i;
    }
}

TEST(TwsEncode, FractionalQuantityAndOptionalPrices) {
    Order order = aapl_limit_buy();
    order.total_quantity = 0.5;
    order.order_type = "STP LMT";
    order.aux_price = 149;
    // Fields count from 0 with the message id first: quantity is 17, order type 18, limit price 19
    // and auxiliary price 20. Whole numbers carry no decimal point, so 149 must not become 149.0.
    const auto f = fields(encode_place_order(1, Contract::stock("AAPL"), order, 178).value());
    EXPECT_EQ(f[17], "0.5");
    EXPECT_EQ(f[18], "STP LMT");
    EXPECT_EQ(f[19], "150.25");
    EXPECT_EQ(f[20], "149");
}

TEST(TwsEncode, RefusesTextThatIsNotPrintableAscii) {
    // The explicit length 9 keeps the embedded NUL; built from the bare literal, the string would
    // end at AAPL. On the wire that NUL would end the symbol early and push SELL into the next
    // field.
    Contract injected = Contract::stock(std::string("AAPL\0SELL", 9));
    const auto order = encode_place_order(1, injected, aapl_limit_buy(), 178);
    ASSERT_FALSE(order);
    EXPECT_EQ(order.error().kind(), ErrorKind::InvalidArgument);
    EXPECT_EQ(order.error().text(), "symbol must be printable ASCII text: \"AAPL\\x00SELL\"");

    // The same rule on other text inputs: control characters, bytes above ASCII, and 0x7F, the
    // first code past the printable range.
    Order bad_account = aapl_limit_buy();
    bad_account.account = "DU\n1";
    EXPECT_FALSE(encode_place_order(1, Contract::stock("AAPL"), bad_account, 178));
    EXPECT_FALSE(encode_req_matching_symbols(1, "Caf\xC3\xA9"));
    EXPECT_FALSE(encode_req_pnl(1, "DU1\t", ""));
    EXPECT_FALSE(encode_req_account_summary(1, "All", std::string("A\0B", 3)));
    EXPECT_FALSE(encode_req_contract_details(1, Contract::stock("A\x7F"), 178));
    EXPECT_FALSE(encode_req_mkt_data(1, Contract::stock(std::string("AAPL\0SELL", 9))));
}

TEST(TwsEncode, MarketDataForCombinationsIsRefused) {
    // A combination contract needs its legs in the request, which this library does not send.
    Contract combo = Contract::stock("AAPL");
    combo.sec_type = "BAG";
    const auto request = encode_req_mkt_data(1, combo);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().kind(), ErrorKind::InvalidArgument);
}

TEST(TwsHandshake, HelloAdvertisesOurRange) {
    // 17 bytes: API and its NUL take 4, the big-endian length 00 00 00 09 takes 4, and the range
    // text takes the 9 that the length counts.
    EXPECT_EQ(encode_hello(), std::string("API\0\0\0\0\x09v165..178", 17));
}

TEST(TwsHandshake, ServerHello) {
    const auto hello = decode_server_hello(nul("173|20250415 19:38:30 British Summer Time|"));
    // Two layers: the outer result fails when the server is refused, while the inner optional is
    // empty when the payload is not a version reply.
    ASSERT_TRUE(hello && *hello);
    EXPECT_EQ((*hello)->server_version, 173);
    EXPECT_EQ((*hello)->connection_time, "20250415 19:38:30 British Summer Time");

    // Anything but a two-field reply is not the version reply yet.
    EXPECT_EQ(decode_server_hello(nul("15|1|DU1|")).value(), std::nullopt);
    EXPECT_EQ(decode_server_hello(nul("173|")).value(), std::nullopt);

    // 164 and 179 lie just outside the accepted range. A version of -1 must be reported as a
    // redirect, not as too old, with the second field as the target address.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"164|20250415 19:38:30 EST|",
         "server version 164 is older than the minimum version 165 this client supports; please "
         "upgrade TWS or IB Gateway"},
        {"179|20250415 19:38:30 EST|",
         "server version 179 is newer than the maximum version 178 this client asked for"},
        {"-1|127.0.0.1:4001|",
         "TWS redirected the connection to 127.0.0.1:4001; redirects are not supported"},
        {"abc|x|", "invalid server version \"abc\" in the handshake"},
    };
    for (const auto& [raw, text] : refused) {
        const auto result = decode_server_hello(nul(raw));
        ASSERT_FALSE(result) << raw;
        EXPECT_EQ(result.error().text(), text);
    }
    EXPECT_EQ(decode_server_hello(nul("150|x|")).error().kind(), ErrorKind::ServerVersion);
}

TEST(TwsHandshake, ParsesTheClientRange) {
    EXPECT_EQ(parse_version_range("v165..178").value(), std::pair(165, 178));
    // The text after the space does not affect the range, and a lone version stands for both ends.
    EXPECT_EQ(parse_version_range("v100..200 +PACEAPI").value(), std::pair(100, 200));
    EXPECT_EQ(parse_version_range("v176").value(), std::pair(176, 176));
    for (const std::string bad : {"", "165..178", "v..178", "v178..165", "vX..Y", "v1..2..3"}) {
        EXPECT_FALSE(parse_version_range(bad)) << bad;
    }
}

}  // namespace
}  // namespace tws
