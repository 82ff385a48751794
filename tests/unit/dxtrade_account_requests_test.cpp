/*
 * Checks that the history and short locate builders give POST requests with an empty body, all
 * their arguments in the query and the caller's headers unchanged. Each row pairs a built request
 * with its full URL, and one loop compares them.
 */
#include "dxtrade/account_requests.hpp"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quenda::dxtrade {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(AccountRequests, AreBodilessPostsWithEncodedQueries) {
    const HeaderList headers{{"Cookie", "a=1"}};
    struct Case {
        HttpRequest request;
        std::string url;
    };
    // Text values are percent-encoded: "loc#1" becomes loc%231, since a bare # would end the query
    // and start a fragment. Numbers keep their sign, so -5 is sent as it is, both as a time and as
    // a quantity.
    const Case cases[] = {
        {history_request("https://h", headers, 1718000000000, 1718050000000),
         "https://h/api/orders/historyToOrders?from=1718000000000&to=1718050000000"},
        {history_request("https://h", headers, -5, 0),
         "https://h/api/orders/historyToOrders?from=-5&to=0"},
        {short_locate_issue_request("https://h", headers, "default:1", "BRK B", -5),
         "https://h/api/shortlocate/issue?accountId=default%3A1&symbol=BRK%20B&quantity=-5"},
        // A session without an account sends the parameter empty.
        {short_locate_issue_request("https://h", headers, "", "AAPL", 100),
         "https://h/api/shortlocate/issue?accountId=&symbol=AAPL&quantity=100"},
        {short_locate_accept_request("https://h", headers, "a", "loc#1"),
         "https://h/api/shortlocate/accept?accountId=a&locateId=loc%231"},
        {short_locate_decline_request("https://h", headers, "a", "loc-1"),
         "https://h/api/shortlocate/decline?accountId=a&locateId=loc-1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.request.method, Method::Post);
        EXPECT_EQ(c.request.url, c.url);
        EXPECT_EQ(c.request.body, "");
        // ElementsAre also fails on additional headers, so a builder that adds a content type of
        // its own is caught.
        EXPECT_THAT(c.request.headers, ElementsAre(Pair("Cookie", "a=1")));
    }
}

}  // namespace
}  // namespace quenda::dxtrade
