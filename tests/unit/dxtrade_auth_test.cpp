/*
 * Checks the pieces of a login in roughly the order a session needs them: cookies merged from
 * responses, header sets, the trimmed base URL, the CSRF token read from a page, the login and
 * switch requests, and the verdict on the login answer. Most tests are tables of input and exact
 * output. The header tests derive the login and switch sets from the API set, so a change to the
 * shared headers must reach all three.
 */
#include "dxtrade/auth.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quenda::dxtrade {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Keeps the list's order and repeats, so a comparison with ElementsAre checks the header order as
// well.
std::vector<std::string> names(const HeaderList& list) {
    std::vector<std::string> out;
    for (const auto& [name, value] : list) {
        out.emplace_back(name);
    }
    return out;
}

// Returns the first match and compares names exactly, case included. The "<absent>" marker keeps a
// missing header apart from one whose value is empty.
std::string value_of(const HeaderList& list, std::string_view name) {
    for (const auto& [n, value] : list) {
        if (n == name) {
            return value;
        }
    }
    return "<absent>";
}

TEST(CookieJar, MergesSetCookieValues) {
    struct Case {
        std::vector<std::string> set_cookies;
        std::map<std::string, std::string> expected;
    };
    // The text is cut at the first semicolon before the first = is looked for: "token=a=b=c" gives
    // the value "a=b=c", while "noequals; path=/x=y" gives no cookie at all. Quotes stay part of
    // the value. A later cookie of the same name replaces the earlier one. An expired cookie stays
    // with its empty value, as Expires is not applied. Trimming covers the no-break space and the
    // ideographic space too, and an empty name is kept.
    const Case cases[] = {
        {{"JSESSIONID=ABC.jvm; Path=/; Secure; HttpOnly"}, {{"JSESSIONID", "ABC.jvm"}}},
        {{"token=a=b=c; Path=/"}, {{"token", "a=b=c"}}},
        {{"DXTFID=\"82eb6bec36023478\"; Path=/"}, {{"DXTFID", "\"82eb6bec36023478\""}}},
        {{"noequals; path=/x=y"}, {}},
        {{"a=1", "a=2"}, {{"a", "2"}}},
        {{"gone=; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}, {{"gone", ""}}},
        {{"  spaced \t=\xC2\xA0 value \xE3\x80\x80; x"}, {{"spaced", "value"}}},
        {{"=anonymous"}, {{"", "anonymous"}}},
    };
    for (const Case& c : cases) {
        CookieJar jar;
        HttpResponse response;
        response.set_cookies = c.set_cookies;
        jar.merge_from_response(response);
        EXPECT_EQ(jar.cookies(), c.expected) << c.set_cookies.front();
    }
}

TEST(CookieJar, RendersPairsJoinedBySemicolonSpace) {
    CookieJar jar;
    EXPECT_EQ(jar.to_header_string(), "");
    jar.merge_set_cookie("JSESSIONID=s1; Path=/");
    jar.merge_set_cookie("DXTFID=\"f1\"");
    // Pairs come out in name order, not in the order they were merged: DXTFID was added last and
    // stands first.
    EXPECT_EQ(jar.to_header_string(), "DXTFID=\"f1\"; JSESSIONID=s1");
}

TEST(HeaderSets, HaveExactNamesOrderAndValues) {
    EXPECT_THAT(
        names(navigation_headers()),
        ElementsAre("Accept", "Accept-Language", "Accept-Encoding", "Sec-CH-UA", "Sec-CH-UA-Mobile",
                    "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode", "Sec-Fetch-Site",
                    "Sec-Fetch-User", "Upgrade-Insecure-Requests"));
    const HeaderList api = api_headers("https://h.example", "tok", "trk", "a=1");
    EXPECT_THAT(
        api,
        ElementsAre(Pair("Content-Type", "application/json; charset=UTF-8"), Pair("Accept", "*/*"),
                    Pair("Accept-Language", "en-US,en;q=0.9"),
                    Pair("Accept-Encoding", "gzip, deflate, br, zstd"),
                    Pair("X-Requested-With", "XMLHttpRequest"), Pair("X-CSRF-Token", "tok"),
                    Pair("X-Atmosphere-tracking-id", "trk"),
                    Pair("Sec-CH-UA",
                         R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")"),
                    Pair("Sec-CH-UA-Mobile", "?0"), Pair("Sec-CH-UA-Platform", "\"Linux\""),
                    Pair("Sec-Fetch-Dest", "empty"), Pair("Sec-Fetch-Mode", "cors"),
                    Pair("Sec-Fetch-Site", "same-origin"), Pair("Origin", "https://h.example"),
                    Pair("Referer", "https://h.example/"), Pair("Cookie", "a=1")));
    EXPECT_EQ(value_of(api, "Sec-CH-UA").size(), 65U);

    const HeaderList page = navigation_headers();
    EXPECT_EQ(value_of(page, "Accept").size(), 96U);
    EXPECT_EQ(value_of(page, "Sec-Fetch-Dest"), "document");
    EXPECT_EQ(value_of(page, "Sec-Fetch-Mode"), "navigate");
    EXPECT_EQ(value_of(page, "Sec-Fetch-Site"), "none");

    // Login: the API set without CSRF and tracking id; switch: without tracking id.
    HeaderList login = login_headers("https://h.example", "a=1");
    // Removing entries keeps the order of the rest, so equality also checks order. The API set has
    // 16 headers, which leaves 14 for login and 15 for switch, the counts that the request test
    // expects.
    HeaderList expected_login = api;
    std::erase_if(expected_login, [](const Header& h) {
        return h.first == "X-CSRF-Token" || h.first == "X-Atmosphere-tracking-id";
    });
    EXPECT_EQ(login, expected_login);
    HeaderList expected_switch = api;
    std::erase_if(expected_switch,
                  [](const Header& h) { return h.first == "X-Atmosphere-tracking-id"; });
    EXPECT_EQ(switch_headers("https://h.example", "tok", "a=1"), expected_switch);
}

TEST(BaseUrl, LosesEveryTrailingSlash) {
    EXPECT_EQ(trim_base_url("https://h.example//"), "https://h.example");
    EXPECT_EQ(trim_base_url("https://h.example/sub/"), "https://h.example/sub");
    // Origin must have no trailing slash and Referer exactly one. The builder adds that slash
    // itself, so an untrimmed base URL would give the wrong number of slashes in both.
    const HttpRequest login = login_request(trim_base_url("https://h.example//"), "u", "p", "");
    EXPECT_EQ(value_of(login.headers, "Origin"), "https://h.example");
    EXPECT_EQ(value_of(login.headers, "Referer"), "https://h.example/");
}

TEST(Csrf, FollowsTheFirstNameAndNextContent) {
    struct Case {
        std::string page;
        std::string token;
    };
    // The search finds the first name="csrf" and takes the next content value after it, even
    // across a tag boundary: in the second row "early" stands before the name and is passed over,
    // and "later" is taken from another tag. A missing name, content or closing quote gives an
    // empty token. The value is returned raw, with its spaces and with &amp; not decoded.
    const Case cases[] = {
        {R"(<meta id="csrf-token" name="csrf" content="9b1f-7c2e">)", "9b1f-7c2e"},
        {R"(<meta content="early" name="csrf"><meta name="x" content="later">)", "later"},
        {R"(<meta content="early" name="csrf">)", ""},
        {R"(<html>no token</html>)", ""},
        {R"(<meta name="csrf" content="unterminated)", ""},
        {R"(<meta name="csrf" content=" spaced &amp; ">)", " spaced &amp; "},
        {R"(<meta name="csrf" content="a"><meta name="csrf" content="b">)", "a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extract_csrf_token(c.page), c.token) << c.page;
    }
}

TEST(Requests, LoginAndSwitchAreBuiltExactly) {
    const HttpRequest login = login_request("http://h:1", "user\"1", "p\\w", "c=1");
    EXPECT_EQ(login.method, Method::Post);
    EXPECT_EQ(login.url, "http://h:1/api/auth/login");
    // Quotes and backslashes in the credentials are escaped as JSON, and the members are in name
    // order, so password comes before username.
    EXPECT_EQ(login.body, R"({"password":"p\\w","username":"user\"1"})");
    EXPECT_EQ(login.headers.size(), 14U);

    const HttpRequest sw = switch_request("http://h:1", "default:12 0&x", "tok", "c=1");
    // The & in the account id must become %26; left bare, it would end accountId and start another
    // parameter.
    EXPECT_EQ(sw.url, "http://h:1/api/accounts/switch?accountId=default%3A12%200%26x");
    EXPECT_EQ(sw.body, "");
    EXPECT_EQ(sw.headers.size(), 15U);

    const HttpRequest page = page_request("http://h:1");
    EXPECT_EQ(page.method, Method::Get);
    EXPECT_EQ(page.url, "http://h:1");
    EXPECT_EQ(page.headers.size(), 11U);
}

TEST(LoginAnswer, OnlyBooleanTrueSucceeds) {
    EXPECT_TRUE(
        check_login_answer(nlohmann::json::parse(R"({"loginInfoTO":{"successful":true}})")));
    // Valid JSON of the wrong shape is a failed login, not an exception: the text "true", a
    // missing member, and arrays or a bare boolean where an object is expected.
    const char* failures[] = {
        R"({"loginInfoTO":{"successful":false}})",
        R"({"loginInfoTO":{"successful":"true"}})",
        R"({"loginInfoTO":{}})",
        R"({})",
        R"([true])",
        R"(true)",
        R"({"loginInfoTO":[true]})",
    };
    for (const char* body : failures) {
        EXPECT_FALSE(check_login_answer(nlohmann::json::parse(body))) << body;
    }
    const auto error =
        check_login_answer(
            nlohmann::json::parse(R"({"loginInfoTO":{"successful":"true","reason":[]}})"))
            .error();
    EXPECT_EQ(error.kind(), Error::Kind::Login);
    // The lower-case prefix comes from display and the capitalised one from the message itself.
    // The answer follows, pretty-printed with two spaces and sorted names, so reason precedes
    // successful although it was received second.
    EXPECT_EQ(error.display(),
              "login failed: Login failed: {\n  \"loginInfoTO\": {\n    \"reason\": [],\n    "
              "\"successful\": \"true\"\n  }\n}");
}

TEST(LoginAnswer, FailureTextIsCutForOneLine) {
    // Pretty-printing multiplies nested input by its depth; the text stops at the cut.
    nlohmann::json deep = nlohmann::json::array({nlohmann::json::array()});
    // Each round wraps the value in one more array and adds 100 characters, so the indentation
    // grows with the depth. The other input, wide, exceeds the limit with a single long string and
    // hardly any nesting.
    for (int i = 0; i < 120; ++i) {
        deep = nlohmann::json::array({deep, std::string(100, 'x')});
    }
    nlohmann::json wide = nlohmann::json::object();
    wide["reason"] = std::string(5000, 'y');
    for (const auto& body : {deep, wide}) {
        const std::string text = check_login_answer(body).error().message();
        ASSERT_EQ(text.rfind("Login failed: ", 0), 0U);
        // The limit applies to the answer text without its prefix: 14 bytes of prefix, 2000 of
        // text and 3 for the UTF-8 ellipsis, 2017 in all.
        EXPECT_EQ(text.size(), std::string_view("Login failed: ").size() + 2000 + 3);
        EXPECT_EQ(text.substr(text.size() - 3), "…");
    }
}

}  // namespace
}  // namespace quenda::dxtrade
