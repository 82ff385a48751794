// Redirects over real sockets: the push channel's upgrade follows at most three, the HTTP agent
// at most five, names the final URL in its errors and takes the session's cookies to no other
// server.

// Asio's scheduler trips GCC's flow-based null-dereference check once inlined here.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "dxtrade/atmosphere_framer.hpp"
#include "dxtrade/auth.hpp"
#include "dxtrade/http_agent.hpp"
#include "dxtrade/websocket.hpp"
#include "dxtrade/ws_request.hpp"
#include "server.hpp"

namespace quenda::dxtrade {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// A loopback server that sends every request along a chain of redirects: a request to
// "/hop/{n}" (any other path counts as hop 0) answers 302 to "/hop/{n + 1}", the last of
// `redirects` answers to `last`; the query goes along. "/end" answers 404 with the body "gone".
class RedirectServer {
  public:
    // Opens the server completely before the thread starts: binding and listening are done on the
    // caller's thread, so base_url() is valid and connections can queue as soon as the constructor
    // returns.
    RedirectServer(int redirects, std::string last)
        : redirects_(redirects), last_(std::move(last)) {
        acceptor_.open(tcp::v4());
        // Port 0 lets the system pick a free port, so several servers can run side by side in one
        // test.
        acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        // The first accept must be pending before run() starts; an io_context without work returns
        // from run() at once.
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    // stop() makes run() return once the current handler is done. The join must come before the
    // members are destroyed, because the thread uses them through `this`.
    ~RedirectServer() {
        io_.stop();
        thread_.join();
    }

    std::string base_url() const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    }

    /// The Cookie header of every request so far, empty where there was none.
    std::vector<std::string> cookies() const {
        const std::lock_guard lock(mutex_);
        return cookies_;
    }

  private:
    // Serves one connection at a time, since answer() blocks on the server thread. The accept is
    // renewed even after an error, so run() keeps having work until stop().
    void accept() {
        acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (!ec) {
                answer(socket);
            }
            accept();
        });
    }

    // Handles a single request per connection. The socket belongs to the accept handler and closes
    // when that handler returns, so every hop of a chain reaches the server on a new connection.
    void answer(tcp::socket& socket) {
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        beast::error_code ec;
        http::read(socket, buffer, request, ec);
        if (ec) {
            return;
        }
        {
            // Written on the server thread while the test thread may call cookies(). A request
            // without the header adds an empty string, so the vector also counts the requests.
            const std::lock_guard lock(mutex_);
            cookies_.emplace_back(request[http::field::cookie]);
        }
        const std::string target(request.target());
        // Without a '?' find() gives npos, so the path is the whole target and the query is empty.
        // "/start?a=1" splits into "/start" and "?a=1"; the '?' stays with the query so it can be
        // appended as it is.
        const std::string path = target.substr(0, target.find('?'));
        const std::string query = target.substr(path.size());
        http::response<http::string_body> response;
        response.version(request.version());
        response.keep_alive(false);
        if (path == "/end") {
            response.result(http::status::not_found);
            response.body() = "gone";
        } else {
            // rfind() with position 0 is a prefix test. "/hop/2" gives 2, "/start" gives 0.
            const int hop = path.rfind("/hop/", 0) == 0 ? std::stoi(path.substr(5)) : 0;
            response.result(http::status::found);
            // With redirects_ at 3, hop 0 points to "/hop/1", hop 1 to "/hop/2", and hop 2 to
            // last_ because 3 < 3 fails: three redirects in all. With 1, the first answer already
            // points to last_.
            response.set(
                http::field::location,
                (hop + 1 < redirects_ ? "/hop/" + std::to_string(hop + 1) : last_) + query);
        }
        response.prepare_payload();
        http::write(socket, response, ec);
        socket.shutdown(tcp::socket::shutdown_send, ec);
    }

    int redirects_;
    std::string last_;
    // Mutable so that the const cookies() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> cookies_;
    // Declared before acceptor_, which is constructed from it.
    asio::io_context io_{1};
    tcp::acceptor acceptor_{io_};
    std::thread thread_;
};

TEST(Redirects, UpgradeFollowsAtMostThree) {
    dxtrade_sim::Options options;
    options.username = "u";
    options.password = "p";
    options.seed = DXTRADE_SIM_SEED;
    std::string error;
    auto sim = dxtrade_sim::Server::start(options, error);
    ASSERT_TRUE(sim) << error;
    HttpAgent agent;
    CookieJar jar;
    // The page's cookies must be in the jar before the login request is built from it; the login's
    // own cookies then join them for the upgrades below.
    jar.merge_from_response(agent.send(page_request(sim->base_url())).value());
    jar.merge_from_response(
        agent.send(login_request(sim->base_url(), "u", "p", jar.to_header_string())).value());

    // Relative hops on the redirecting server, then an absolute http URL (taken as ws) to the
    // simulator's connector.
    const std::string connector = sim->base_url() + "/client/connector";
    {
        RedirectServer redirects(3, connector);
        auto request = build_upgrade_request(redirects.base_url(), jar.to_header_string()).value();
        auto socket = WebSocket::connect(request);
        ASSERT_TRUE(socket) << socket.error().display();
        const WsRead first = (*socket)->read_for(5s);
        EXPECT_EQ(first.kind, WsRead::Kind::Text);
        EXPECT_EQ(AtmosphereFramer().feed(first.text).trackingId.value_or("").size(), 36U);
        (*socket)->close();

        // The rejected or redirected hops do not count here: the simulator saw one upgrade, with
        // the original query carried through all three redirects.
        ASSERT_EQ(sim->upgrades(), 1);
        const auto upgrade = sim->requests().back();
        EXPECT_THAT(upgrade.target, StartsWith("/client/connector?X-Atmosphere-tracking-id=0&"));
        // The Host header must name the simulator's port, not that of the redirecting server the
        // request was first built for.
        EXPECT_EQ(upgrade.headers.at(0),
                  std::make_pair(std::string("Host"), "127.0.0.1:" + std::to_string(sim->port())));
    }
    {
        // One redirect more than allowed. The simulator's count staying at 1 shows that the last
        // Location was not followed.
        RedirectServer redirects(4, connector);
        auto request = build_upgrade_request(redirects.base_url(), jar.to_header_string()).value();
        auto socket = WebSocket::connect(request);
        ASSERT_FALSE(socket);
        EXPECT_EQ(socket.error(), Error::websocket("Too many redirects"));
        EXPECT_EQ(sim->upgrades(), 1);
    }
}

TEST(Redirects, HttpAgentFollowsAtMostFiveAndNamesTheFinalUrl) {
    HttpAgent agent;
    {
        // "/start" leads through "/hop/1" to "/hop/4" and then "/end", which is exactly five
        // redirects. The 404 still comes back as a response; status_error() turns it into an error
        // with the final URL and the body.
        RedirectServer redirects(5, "/end");
        const auto response =
            agent.send({Method::Get, redirects.base_url() + "/start?a=1", {}, {}});
        ASSERT_TRUE(response) << response.error().display();
        EXPECT_EQ(response->final_url, redirects.base_url() + "/end?a=1");
        EXPECT_EQ(status_error(*response),
                  Error::http("HTTP 404 from " + redirects.base_url() + "/end?a=1: gone"));
    }
    {
        // The sixth redirect makes send() itself fail, so there is no response to inspect.
        RedirectServer redirects(6, "/end");
        const auto response = agent.send({Method::Get, redirects.base_url() + "/start", {}, {}});
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error(), Error::http("Maximum (5) redirects followed"));
    }
}

TEST(Redirects, HttpAgentSendsTheSessionCookieToNoOtherServer) {
    HttpAgent agent;
    // Must exist before `first`, whose redirect target contains its port.
    RedirectServer other(1, "/end");
    RedirectServer first(1, other.base_url() + "/end");
    const auto response =
        agent.send({Method::Get, first.base_url() + "/start", {{"Cookie", "session=secret"}}, {}});
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->final_url, other.base_url() + "/end");
    // Each server must hold exactly one entry: the single empty string of `other` proves that the
    // redirected request did arrive, only without the cookie.
    EXPECT_EQ(first.cookies(), std::vector<std::string>{"session=secret"});
    EXPECT_EQ(other.cookies(), std::vector<std::string>{""});  // another port is another server
}

}  // namespace
}  // namespace quenda::dxtrade
