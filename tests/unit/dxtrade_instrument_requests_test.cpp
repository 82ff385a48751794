/*
 * Checks both directions of the instrument calls: the builders that turn a base URL, headers and
 * symbols into requests, and the readers that turn parsed JSON into suggestions or an instrument.
 * The subscription bodies are built first and then handed to their request builders. The readers
 * take an already parsed document, and shape errors come back as Io errors with the same prefix as
 * unreadable JSON.
 */
#include "dxtrade/instrument_requests.hpp"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quenda::dxtrade {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;

TEST(InstrumentRequests, UrlsMethodsAndBodies) {
    const HeaderList headers{{"Cookie", "a=1"}};
    struct Case {
        HttpRequest request;
        Method method;
        std::string url;
        std::string body;
    };
    // In the second row the escaped ampersand and equals sign keep "BRK B&x=1" a single text
    // value; left raw, they would start another parameter, x. The slash in EUR/USD is escaped as
    // well. An empty symbol list still sends its array members, as [] and not as missing members.
    const Case cases[] = {
        {suggest_request("https://h", headers, "EURU"), Method::Get,
         "https://h/api/suggest?text=EURU", ""},
        {suggest_request("https://h", headers, "BRK B&x=1"), Method::Get,
         "https://h/api/suggest?text=BRK%20B%26x%3D1", ""},
        {instrument_info_request("https://h", headers, "EUR/USD"), Method::Get,
         "https://h/api/instruments/info?symbol=EUR%2FUSD&timezoneOffset=-300&withExDividends=true",
         ""},
        {instrument_subscription_request("https://h", headers,
                                         instrument_subscription_body({"EURUSD", "AAPL"})),
         Method::Put, "https://h/api/instruments/subscribeInstrumentSymbols",
         R"({"instruments":["EURUSD","AAPL"]})"},
        {marketdata_subscription_request("https://h", headers,
                                         marketdata_subscription_body({"EURUSD", "AAPL"})),
         Method::Put, "https://h/api/marketdata",
         R"({"symbolsToAdd":["EURUSD","AAPL"],"symbolsToRemove":[]})"},
        {instrument_subscription_request("https://h", headers, instrument_subscription_body({})),
         Method::Put, "https://h/api/instruments/subscribeInstrumentSymbols",
         R"({"instruments":[]})"},
        {marketdata_subscription_request("https://h", headers, marketdata_subscription_body({})),
         Method::Put, "https://h/api/marketdata", R"({"symbolsToAdd":[],"symbolsToRemove":[]})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.request.method, c.method) << c.url;
        EXPECT_EQ(c.request.url, c.url);
        // Bodies are compared as text, so member order and spacing count too.
        EXPECT_EQ(c.request.body, c.body);
        EXPECT_THAT(c.request.headers, ElementsAre(Pair("Cookie", "a=1")));
    }
}

TEST(Suggestions, MapEachSuggestionInOrder) {
    // An id that isn't a string is kept as its JSON text: 3438 gives "3438", 1.0 keeps its
    // fraction as "1.0", and an array is written compactly. Unknown members such as "extra" are
    // ignored.
    const auto list = read_suggestions(json::parse(R"({"suggests":[
        {"id":3438,"name":"EURUSD","description":"Euro","type":"FOREX","extra":[1]},
        {"id":"123","name":"X"},
        {"id":1.0},
        {"id":true},
        {"id":[1,"a"]},
        {"id":null,"name":null},
        {}
    ],"other":1})"));
    ASSERT_TRUE(list) << list.error().display();
    ASSERT_EQ(list->size(), 7u);
    EXPECT_EQ((*list)[0],
              (SymbolSuggest{"3438", "EURUSD", std::string("Euro"), std::string("FOREX")}));
    EXPECT_EQ((*list)[1].id, "123");
    EXPECT_EQ((*list)[2].id, "1.0");
    EXPECT_EQ((*list)[3].id, "true");
    EXPECT_EQ((*list)[4].id, R"([1,"a"])");
    // Null members and missing members both leave the default value, and such an entry still takes
    // its place in the list.
    EXPECT_EQ((*list)[5], SymbolSuggest{});
    EXPECT_EQ((*list)[6], SymbolSuggest{});
}

TEST(Suggestions, EmptyAnswersAndBadShapes) {
    // A missing list, a null list and an empty list all mean no suggestions, not an error.
    for (const char* empty : {R"({"suggests":[]})", "{}", R"({"suggests":null})"}) {
        const auto list = read_suggestions(json::parse(empty));
        ASSERT_TRUE(list) << empty;
        EXPECT_TRUE(list->empty());
    }
    // The top level must be an object and "suggests" a list. One name of the wrong type fails the
    // whole read, since names, unlike ids, are not converted from numbers.
    for (const char* bad : {R"({"suggests":[{"name":5}]})", R"({"suggests":{}})", "[]", "3"}) {
        const auto list = read_suggestions(json::parse(bad));
        ASSERT_FALSE(list) << bad;
        EXPECT_EQ(list.error().kind(), Error::Kind::Io);
        EXPECT_THAT(list.error().message(), StartsWith("Failed to read JSON: ")) << bad;
    }
    // The message gives the path to the bad value, with a zero-based index.
    EXPECT_THAT(read_suggestions(json::parse(R"({"suggests":[{"name":5}]})")).error().message(),
                HasSubstr("suggests[0].name"));
}

TEST(InstrumentInfo, ReadsTheInstrumentJsonForm) {
    // The numeric id becomes text, as it does for suggestions, and the whole number 100000 is read
    // into a floating-point lot size.
    const auto instrument = read_instrument_info(json::parse(
        R"({"id":3438,"symbol":"EURUSD","lotSize":100000,"minVolume":0.01,"open":true})"));
    ASSERT_TRUE(instrument) << instrument.error().display();
    EXPECT_EQ(instrument->id, "3438");
    EXPECT_EQ(instrument->symbol, "EURUSD");
    EXPECT_EQ(instrument->lotSize, 100000.0);
    EXPECT_EQ(instrument->open, true);
    // Text in a numeric field is an error; it is not dropped or read as absent.
    const auto bad = read_instrument_info(json::parse(R"({"precision":"five"})"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), Error::Kind::Io);
    EXPECT_THAT(bad.error().message(), StartsWith("Failed to read JSON: "));
}

}  // namespace
}  // namespace quenda::dxtrade
