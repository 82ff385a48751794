/*
 * Exercises the HTTP helpers on hand-built values, with no network involved: query text is
 * escaped, a request is checked, and a response becomes text, JSON or an error. A response's last
 * field holds an optional read error, and the readers report it in place of the body.
 */
#include "dxtrade/http.hpp"

#include <gtest/gtest.h>

namespace quenda::dxtrade {
namespace {

TEST(Http, QueryComponentsArePercentEncoded) {
    EXPECT_EQ(encode_query_component("AZaz09-._~"), "AZaz09-._~");
    // Escaping goes byte by byte with upper-case hex, so the two UTF-8 bytes of one character
    // become two escapes, and a space becomes %20, not a plus sign.
    EXPECT_EQ(encode_query_component("a b&c=d/e:f?\xC3\xA9"), "a%20b%26c%3Dd%2Fe%3Af%3F%C3%A9");
}

TEST(Http, RequestsThatCouldInjectAreRefused) {
    struct Case {
        std::string url;
        std::string header_value;
        bool ok;
    };
    // Tab is the only control character accepted in a header value here. The explicit length 5
    // keeps the bytes after the NUL; a plain literal would end at "nul" and the row would test
    // nothing.
    const Case cases[] = {
        {"https://h/x?a=1", "plain\tvalue", true},
        {"https://h/x", "v\r\nX-Evil: 1", false},
        {"https://h/x", "v\nX", false},
        {"https://h/x", std::string("nul\0x", 5), false},
        {"https://h/x", "del\x7f", false},
        {"https://h/x HTTP/1.1\r\nHost: evil", "v", false},
        {"https://h/x y", "v", false},
        {"", "v", false},
    };
    for (const Case& c : cases) {
        const HttpRequest request{Method::Get, c.url, {{"Cookie", c.header_value}}, {}};
        const auto checked = check_request(request);
        EXPECT_EQ(checked.has_value(), c.ok) << c.url;
        if (!checked) {
            EXPECT_EQ(checked.error().kind(), Error::Kind::Http);
            // The offending value (maybe a secret) is never echoed.
            EXPECT_EQ(checked.error().message().find("X-Evil"), std::string::npos);
        }
    }
}

TEST(Http, StatusErrorsCarryCodeUrlAndBody) {
    HttpResponse response{401, "https://h/api/x", "denied", {}, std::nullopt};
    EXPECT_EQ(status_error(response).display(),
              "HTTP error: HTTP 401 from https://h/api/x: denied");
    EXPECT_FALSE(expect_success(response));
    // 0xFF can't occur in UTF-8, so the body is dropped and the message ends after the colon and
    // space.
    response.body = "\xFF";
    EXPECT_EQ(status_error(response).message(), "HTTP 401 from https://h/api/x: ");
    // 399 passes while 401 fails, so redirect statuses count as success.
    response.status = 399;
    EXPECT_TRUE(expect_success(response));
}

TEST(Http, StatusErrorBodiesAreCutForOneLine) {
    HttpResponse response{500, "https://h/api/x", std::string(3000, 'z'), {}, std::nullopt};
    EXPECT_EQ(status_error(response).message(),
              "HTTP 500 from https://h/api/x: " + std::string(2000, 'z') + "…");
}

TEST(Http, JsonNestedPastTheLimitIsARefusedRead) {
    // 129 is the first refused depth; 100,000 shows that very deep input gets the same error
    // instead of exhausting the stack.
    for (const std::size_t depth : {129, 100'000}) {
        HttpResponse deep{
            200, "u", std::string(depth, '[') + std::string(depth, ']'), {}, std::nullopt};
        const auto read = read_json(deep);
        ASSERT_FALSE(read) << depth;
        EXPECT_EQ(read.error(), Error::io("Failed to read JSON: nested deeper than 128 levels"));
    }
    HttpResponse at_limit{
        200, "u", std::string(128, '[') + std::string(128, ']'), {}, std::nullopt};
    EXPECT_TRUE(read_json(at_limit));
}

TEST(Http, BodiesReadAsTextAndJson) {
    // Whitespace after the JSON value is accepted, other text is not, and read_text keeps the
    // whitespace.
    HttpResponse ok{200, "u", "{\"a\":1}  \n", {}, std::nullopt};
    EXPECT_EQ(read_json(ok).value()["a"], 1);
    EXPECT_EQ(read_text(ok).value(), "{\"a\":1}  \n");

    HttpResponse bad{200, "u", "{\"a\":1} x", {}, std::nullopt};
    const Error error = read_json(bad).error();
    EXPECT_EQ(error.kind(), Error::Kind::Io);
    EXPECT_EQ(error.message().rfind("Failed to read JSON: ", 0), 0U) << error.message();

    // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte.
    HttpResponse binary{200, "u", "\xC3\x28", {}, std::nullopt};
    EXPECT_EQ(read_text(binary).error().kind(), Error::Kind::Io);

    // The empty body would fail as JSON anyway; the timed-out flag proves that the stored error is
    // the one returned.
    HttpResponse timed_out{200, "u", "", {}, Error::io("Operation timed out", true)};
    EXPECT_TRUE(read_json(timed_out).error().timed_out());
    EXPECT_TRUE(read_text(timed_out).error().timed_out());
}

}  // namespace
}  // namespace quenda::dxtrade
