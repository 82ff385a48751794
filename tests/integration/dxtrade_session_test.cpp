// The DXtrade session against the simulator over real sockets: login, push channel snapshot,
// account switch, guard, and the stream thread.

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "captured_diagnostics.hpp"
#include "dxtrade/connect.hpp"
#include "dxtrade/handle.hpp"
#include "dxtrade/ws.hpp"
#include "quenda/diagnostics.hpp"
#include "server.hpp"

namespace quenda::dxtrade {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kUser = "demo-user";
constexpr const char* kPassword = "s3cret pass";

// Reports a failed start with EXPECT because gtest's ASSERT macros cannot be used in a function
// that returns a value.
std::unique_ptr<dxtrade_sim::Server> start_sim(dxtrade_sim::Faults faults = {}, bool tls = false) {
    dxtrade_sim::Options options;
    options.username = kUser;
    options.password = kPassword;
    options.seed = DXTRADE_SIM_SEED;
    options.tls = tls;
    options.faults = faults;
    std::string error;
    auto server = dxtrade_sim::Server::start(options, error);
    EXPECT_TRUE(server) << error;
    return server;
}

// Leaving `account` empty configures no account, so the session keeps the one the server has as
// current.
Config config_for(const dxtrade_sim::Server& sim, std::optional<std::string> account = {},
                  bool allow_live = false) {
    Config config;
    // The extra slashes check that the session normalises the URL: the handle's base_url() is
    // later compared with the plain one.
    config.broker.base_url = sim.base_url() + "//";
    config.account.id = std::move(account);
    config.account.allow_live = allow_live;
    return config;
}

const Credentials kCredentials{kUser, kPassword};

// Keeps the order in which the headers were recorded, which the ElementsAre check on the upgrade
// relies on.
std::vector<std::string> header_names(const dxtrade_sim::RecordedRequest& request) {
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) {
        names.push_back(name);
    }
    return names;
}

// Returns the first header with exactly this name, case included. The marker "<absent>" keeps a
// missing header apart from one that is present but empty.
std::string header(const dxtrade_sim::RecordedRequest& request, std::string_view name) {
    for (const auto& [n, value] : request.headers) {
        if (n == name) {
            return value;
        }
    }
    return "<absent>";
}

TEST(DxTradeSession, LogsInLikeABrowserAndKeepsTheCurrentPaperAccount) {
    auto sim = start_sim();
    auto session = connect_with(config_for(*sim), kCredentials);
    ASSERT_TRUE(session) << session.error().display();

    const AppState& state = session->state;
    EXPECT_EQ(state.status(), "Connected");
    EXPECT_EQ(state.current_account_id(), "default:1210000001");
    EXPECT_EQ(state.accounts().size(), 3U);
    EXPECT_EQ(state.positions().size(), 2U);
    EXPECT_EQ(state.orders().size(), 1U);
    EXPECT_EQ(state.instruments().size(), 3U);
    ASSERT_TRUE(state.metrics());
    // Exact comparison is fine here, as 99874.5 has an exact binary representation.
    EXPECT_EQ(state.metrics()->equity, 99874.5);

    // The reference form of dynamic_cast throws if the handle is of another type, which fails the
    // test.
    auto& handle = dynamic_cast<DxTradeHandle&>(*session->handle);
    EXPECT_EQ(handle.account_id(), "default:1210000001");
    EXPECT_EQ(handle.base_url(), sim->base_url());
    EXPECT_EQ(handle.tracking_id().size(), 36U);
    EXPECT_STREQ(handle.broker_name(), "dxtrade");
    // Same account: the switch is still sent, the first push channel stays.
    EXPECT_EQ(sim->switches(), 1);
    EXPECT_EQ(sim->upgrades(), 1);
    // Page, login and switch share one kept-alive connection; the push channel has its own.
    EXPECT_EQ(sim->connections(), 2);

    // The order matters below: page, login, upgrade, switch. The push channel is thus opened
    // before the account switch is sent.
    const auto requests = sim->requests();
    ASSERT_EQ(requests.size(), 4U);
    const auto& page = requests[0];
    EXPECT_EQ(page.target, "/");
    EXPECT_EQ(header(page, "User-Agent"), std::string(kUserAgent));
    EXPECT_EQ(header(page, "Sec-Fetch-Mode"), "navigate");
    const auto& login = requests[1];
    EXPECT_EQ(login.target, "/api/auth/login");
    EXPECT_THAT(header(login, "Cookie"), StartsWith("JSESSIONID="));
    EXPECT_EQ(header(login, "Origin"), sim->base_url());
    const auto& upgrade = requests[2];
    EXPECT_THAT(upgrade.target, StartsWith("/client/connector?X-Atmosphere-tracking-id=0&"));
    EXPECT_THAT(header_names(upgrade),
                ElementsAre("Host", "Cookie", "Origin", "Connection", "Upgrade",
                            "Sec-WebSocket-Version", "Sec-WebSocket-Key"));
    EXPECT_EQ(header(upgrade, "Host"), "127.0.0.1:" + std::to_string(sim->port()));
    // The key is 16 random bytes in base64, which makes 24 characters including padding.
    EXPECT_EQ(header(upgrade, "Sec-WebSocket-Key").size(), 24U);
    const auto& sw = requests[3];
    // The colon of the account id has to be percent-encoded in the query, so "default:1210000001"
    // becomes "default%3A1210000001".
    EXPECT_EQ(sw.target, "/api/accounts/switch?accountId=default%3A1210000001");
    EXPECT_THAT(header(sw, "Cookie"), HasSubstr("DXTFID=\""));
    EXPECT_EQ(header(sw, "X-CSRF-Token").size(), 36U);

    // API requests of the session carry the cookies the login set.
    const HeaderList api = handle.auth_headers();
    // Must be an ASSERT, because the fixed positions 6 and 15 are read next.
    ASSERT_EQ(api.size(), 16U);
    EXPECT_EQ(api[6].second, handle.tracking_id());
    EXPECT_EQ(api[15].second, header(sw, "Cookie"));
}

TEST(DxTradeSession, SwitchToAnotherAccountReopensThePushChannel) {
    auto sim = start_sim();
    auto session = connect_with(config_for(*sim, "default:1210000002"), kCredentials);
    ASSERT_TRUE(session) << session.error().display();
    // One upgrade comes before the switch and one after it, in contrast to the single upgrade when
    // the account stays the same.
    EXPECT_EQ(sim->upgrades(), 2);
    EXPECT_EQ(session->state.current_account_id(), "default:1210000002");
    // This order shows that the state was filled from the new account's snapshot and holds nothing
    // left over from the first channel's orders.
    ASSERT_EQ(session->state.orders().size(), 1U);
    EXPECT_EQ(session->state.orders()[0].instrument, "GBPUSD");
    EXPECT_EQ(dynamic_cast<DxTradeHandle&>(*session->handle).account_id(), "default:1210000002");
}

TEST(DxTradeSession, LiveCurrentAccountTripsTheGuardUnlessAllowed) {
    dxtrade_sim::Faults faults;
    // No account is configured here, so the guard has to act on the account the server reports as
    // current.
    faults.live_current = true;
    auto sim = start_sim(faults);
    auto refused = connect_with(config_for(*sim), kCredentials);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error::live_account_guard("default:1210000009", false));
}

TEST(DxTradeSession, RefusedSwitchLeavesTheSessionOnTheAccountTheGuardChecked) {
    dxtrade_sim::Faults faults;
    faults.switch_forbidden = true;
    // Another paper account, and a live one that the guard (allow_live false) must never let
    // orders reach through a refused switch.
    for (const std::string configured : {"default:1210000002", "default:1210000009"}) {
        // Names the configured account in every failure message of this pass through the loop.
        SCOPED_TRACE(configured);
        auto sim = start_sim(faults);
        // Has to exist before connect_with(), since the refused switch is reported while
        // connecting.
        test::CapturedDiagnostics capture(false);
        auto session = connect_with(config_for(*sim, configured), kCredentials);
        // A 403 on the switch is not a connection error: it becomes one diagnostic line and the
        // session goes on with the current account.
        ASSERT_TRUE(session) << session.error().display();
        EXPECT_THAT(capture.lines(),
                    ElementsAre("[auth] switch_account got 403 for account " + configured +
                                R"(: {"errorCode":"FORBIDDEN","description":)"
                                R"("Account switch is not allowed"})"));
        EXPECT_EQ(session->state.current_account_id(), "default:1210000001");
        auto& handle = dynamic_cast<DxTradeHandle&>(*session->handle);
        EXPECT_EQ(handle.account_id(), "default:1210000001");

        // The account id held by the handle is not proof enough, so an order and a locate request
        // are sent and the account is read from what the simulator received.
        ASSERT_TRUE(handle.place_order("EURUSD", "BUY", 1000, "MARKET", std::nullopt, "GTC",
                                       std::nullopt, std::nullopt));
        ASSERT_TRUE(handle.request_short_locate("AAPL", 100));
        const auto requests = sim->requests();
        // Protects the index below: with fewer than two requests the unsigned subtraction would
        // wrap around.
        ASSERT_GE(requests.size(), 2U);
        // The order is second to last and the locate request last, as they were sent just above.
        const auto& order = requests[requests.size() - 2];
        EXPECT_EQ(order.target, "/api/orders/single");
        EXPECT_THAT(order.body, StartsWith(R"({"accountId":"default:1210000001",)"));
        EXPECT_THAT(requests.back().target,
                    StartsWith("/api/shortlocate/issue?accountId=default%3A1210000001&"));
    }
}

TEST(DxTradeSession, LoginFailures) {
    dxtrade_sim::Faults faults;
    faults.reject_login = true;
    auto sim = start_sim(faults);
    auto rejected = connect_with(config_for(*sim), kCredentials);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().kind(), Error::Kind::Login);
    // The message carries the server's JSON answer, indented by two spaces, after the prefix.
    EXPECT_EQ(rejected.error().message(),
              "Login failed: {\n  \"loginInfoTO\": {\n    \"failureReason\": "
              "\"INVALID_CREDENTIALS\",\n    \"passwordExpired\": false,\n    \"successful\": "
              "false\n  }\n}");
    // A rejected login must end the attempt before a push channel is opened.
    EXPECT_EQ(sim->upgrades(), 0);

    // Nobody listens on a port once its server is gone.
    const Config dead = config_for(*sim);
    sim.reset();
    auto unreachable = connect_with(dead, kCredentials);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind(), Error::Kind::Http);
}

TEST(DxTradeSession, SelfSignedCertificateIsRefused) {
    auto sim = start_sim({}, true);
    auto refused = connect_with(config_for(*sim), kCredentials);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), Error::Kind::Http);
    EXPECT_THAT(refused.error().message(), HasSubstr("certificate"));
    // The refusal happens in the TLS handshake, so no HTTP request, and with it no credentials,
    // reached the server.
    EXPECT_TRUE(sim->requests().empty());

    // The push channel has its own TLS client, so its verification is checked separately. The
    // cookie is only a filler; the connection fails before it would be sent.
    const auto request = build_upgrade_request(sim->base_url(), "a=1").value();
    auto socket = WebSocket::connect(request);
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error().kind(), Error::Kind::WebSocket);
    EXPECT_THAT(socket.error().message(), HasSubstr("certificate verify failed"));
}

TEST(DxTradeSession, UpgradeWithoutLoginIsDeclined) {
    auto sim = start_sim();
    // The cookie belongs to no login, and the server's 401 must surface as a WebSocket error with
    // the status in its text.
    auto result = handshake(sim->base_url(), "JSESSIONID=nobody");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "WebSocket error: HTTP error: 401 Unauthorized");
    // A URL without a scheme has to come back as an error of the same kind, not as an exception.
    auto bad_scheme = handshake("127.0.0.1:1", "");
    ASSERT_FALSE(bad_scheme);
    EXPECT_EQ(bad_scheme.error().kind(), Error::Kind::WebSocket);
}

TEST(DxTradeSession, ServerClosingMidSnapshotKeepsWhatArrivedAndEndsTheStream) {
    dxtrade_sim::Faults faults;
    faults.close_mid_snapshot = true;
    auto sim = start_sim(faults);
    auto session = connect_with(config_for(*sim), kCredentials);
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(session->state.status(), "Connected");
    EXPECT_EQ(session->state.current_account_id(), "default:1210000001");
    // The cut falls inside the snapshot: the metrics had arrived, the positions had not.
    // Connecting still succeeds with the partial state.
    EXPECT_TRUE(session->state.metrics());
    EXPECT_TRUE(session->state.positions().empty());

    // start() is called on an rvalue, so the streamer is not to be used afterwards.
    auto stream = std::move(*session->streamer).start();
    ASSERT_TRUE(stream);
    // With the server gone, the receiver must report the disconnect instead of waiting for more
    // events. This also means that no event was queued before it.
    EXPECT_EQ(stream->events.recv().error(), RecvError::Disconnected);
    // Joined here so that the stream thread does not outlive the test; the disconnect above shows
    // that its sending side has ended.
    stream->thread.join();
}

}  // namespace
}  // namespace quenda::dxtrade
