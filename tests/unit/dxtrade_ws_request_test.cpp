/*
 * Checks how a broker base URL and a cookie become a WebSocket upgrade request, and how ws URLs
 * and redirect answers are parsed. build_upgrade_request gives the URL, host and origin that
 * upgrade_headers turns into the header list. parse_ws_url splits a URL into the WsUrl that
 * redirect_target then uses as the base for a redirect location. Refused input comes back as an
 * error value, so the tests look at the result before its contents.
 */
#include "dxtrade/ws_request.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quenda::dxtrade {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Appended unchanged to every base in the table below, after the base's own path if it has one.
constexpr std::string_view kQuery =
    "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true&Content-Type=text%2Fx-"
    "gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new&guest-mode=false";

TEST(UpgradeRequest, UrlHostAndOriginFollowTheBaseUrl) {
    struct Case {
        std::string base;
        std::string url_prefix;
        std::string host;
    };
    // The scheme changes from http to ws and from https to wss. The host keeps its port but loses
    // the path, and a base without a scheme passes through as it is.
    const Case cases[] = {
        {"https://trade.example", "wss://trade.example", "trade.example"},
        {"http://127.0.0.1:8080", "ws://127.0.0.1:8080", "127.0.0.1:8080"},
        {"https://h.example:8443/web/app", "wss://h.example:8443/web/app", "h.example:8443"},
        {"trade.example/x", "trade.example/x", "trade.example"},
    };
    for (const Case& c : cases) {
        const UpgradeRequest request = build_upgrade_request(c.base, "a=1").value();
        EXPECT_EQ(request.url, c.url_prefix + std::string(kQuery)) << c.base;
        EXPECT_EQ(request.host, c.host) << c.base;
        // Unlike the URL, the origin is the base exactly as given, path and http scheme included.
        EXPECT_EQ(request.origin, c.base);
    }
}

TEST(UpgradeRequest, HasExactlySevenHeadersInOrder) {
    const UpgradeRequest request =
        build_upgrade_request("https://h.example", "JSESSIONID=x; DXTFID=\"y\"").value();
    // ElementsAre fixes both the order and the number of headers. The key is an argument, which
    // keeps the expected list constant, and the quotes inside the cookie must arrive unescaped.
    EXPECT_THAT(upgrade_headers(request, "dGhlIHNhbXBsZSBub25jZQ=="),
                ElementsAre(Pair("Host", "h.example"), Pair("Cookie", "JSESSIONID=x; DXTFID=\"y\""),
                            Pair("Origin", "https://h.example"), Pair("Connection", "Upgrade"),
                            Pair("Upgrade", "websocket"), Pair("Sec-WebSocket-Version", "13"),
                            Pair("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==")));
}

TEST(UpgradeRequest, ControlCharactersFailTheBuild) {
    // CR and LF would end a header line early, so either input may cause the refusal. The NUL case
    // needs the explicit length 3, since a string built from the bare literal would stop after
    // "a".
    const std::pair<std::string, std::string> cases[] = {
        {"https://h.example", "a=1\r\nX-Evil: 1"},
        {"https://h.example\r\nX: y", "a=1"},
        {"https://h.example", std::string("a\0b", 3)},
        {"https://h.example", "a\x7f"},
    };
    for (const auto& [base, cookie] : cases) {
        const auto result = build_upgrade_request(base, cookie);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), Error::Kind::WebSocket);
        EXPECT_EQ(result.error().message().rfind("Failed to build WS request: ", 0), 0U);
        // The error must not repeat the rejected cookie text.
        EXPECT_EQ(result.error().message().find("Evil"), std::string::npos);
    }
    // Tab is the one control character here that a cookie may contain.
    EXPECT_TRUE(build_upgrade_request("https://h.example", "tab\tis=fine"));
}

TEST(WsUrl, SplitsSchemeHostPortAndTarget) {
    struct Case {
        std::string url;
        bool ok;
        bool tls;
        std::string host, port, target;
    };
    // A missing port becomes 443 for wss and 80 for ws, and a query without a path gains a leading
    // slash. IPv6 brackets and the user:pw part are left out of the host.
    const Case cases[] = {
        {"wss://h.example/a?b=c", true, true, "h.example", "443", "/a?b=c"},
        {"ws://127.0.0.1:9000/x", true, false, "127.0.0.1", "9000", "/x"},
        {"ws://h?q=1", true, false, "h", "80", "/?q=1"},
        {"ws://[::1]:81/", true, false, "::1", "81", "/"},
        {"ws://user:pw@h:82/p", true, false, "h", "82", "/p"},
        {"h.example/x", false, false, "", "", ""},
        {"https://h.example", false, false, "", "", ""},
        {"ws:///x", false, false, "", "", ""},
        {"ws://h:99999999/", false, false, "", "", ""},
    };
    for (const Case& c : cases) {
        const auto url = parse_ws_url(c.url);
        ASSERT_EQ(url.has_value(), c.ok) << c.url;
        if (url) {
            EXPECT_EQ(url->tls, c.tls);
            EXPECT_EQ(url->host, c.host);
            EXPECT_EQ(url->port, c.port);
            EXPECT_EQ(url->target, c.target);
        }
    }
}

TEST(WsUrl, RedirectsResolveAgainstTheAnsweringUrl) {
    const WsUrl from = parse_ws_url("wss://h.example:8443/client/connector?a=1").value();
    // A path alone keeps the scheme, host and port of the answering URL and replaces its path and
    // query.
    EXPECT_EQ(redirect_target(from, "/other?x=1").value(), "wss://h.example:8443/other?x=1");
    EXPECT_EQ(redirect_target(from, "https://g.example/c").value(), "wss://g.example/c");
    EXPECT_EQ(redirect_target(from, "wss://g.example/c").value(), "wss://g.example/c");
    EXPECT_FALSE(redirect_target(from, "ftp://g.example/c"));
    EXPECT_FALSE(redirect_target(from, "relative/path"));
    EXPECT_FALSE(redirect_target(from, "/x\r\nHost: evil"));

    // Out of TLS: refused, naming the target. Into TLS, or plain to plain: followed.
    for (const char* location : {"ws://g.example/c?t=1", "http://g.example/c?t=1"}) {
        // The http location is rewritten to ws before the check, so both locations give the same
        // message.
        EXPECT_EQ(
            redirect_target(from, location),
            tl::unexpected(std::string("refused redirect out of TLS to ws://g.example/c?t=1")))
            << location;
    }
    const WsUrl plain = parse_ws_url("ws://h.example/client/connector").value();
    EXPECT_EQ(redirect_target(plain, "ws://g.example/c").value(), "ws://g.example/c");
    EXPECT_EQ(redirect_target(plain, "https://g.example/c").value(), "wss://g.example/c");
    // The port appears although 80 is the default, because the result is built from the parsed
    // URL, where the port is already filled in.
    EXPECT_EQ(redirect_target(plain, "/c").value(), "ws://h.example:80/c");
}

}  // namespace
}  // namespace quenda::dxtrade
