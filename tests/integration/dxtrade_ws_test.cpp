// The push channel against the simulator: framing faults and the stream thread.

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "dxtrade/auth.hpp"
#include "dxtrade/http_agent.hpp"
#include "dxtrade/ws.hpp"
#include "server.hpp"

namespace quenda::dxtrade {
namespace {

using namespace std::chrono_literals;

// The user name and password set here are the ones log_in sends, so the two functions have to
// change together.
std::unique_ptr<dxtrade_sim::Server> start_sim(dxtrade_sim::Faults faults) {
    dxtrade_sim::Options options;
    options.username = "u";
    options.password = "p";
    options.seed = DXTRADE_SIM_SEED;
    options.faults = faults;
    std::string error;
    auto server = dxtrade_sim::Server::start(options, error);
    EXPECT_TRUE(server) << error;
    return server;
}

// The Cookie header of a logged-in session.
std::string log_in(const dxtrade_sim::Server& sim) {
    HttpAgent agent;
    CookieJar jar;
    // The page has to be fetched first, because the login request carries the cookies its response
    // set. The login response is then merged into the same jar, so the returned header is built
    // from both.
    jar.merge_from_response(agent.send(page_request(sim.base_url())).value());
    jar.merge_from_response(
        agent.send(login_request(sim.base_url(), "u", "p", jar.to_header_string())).value());
    return jar.to_header_string();
}

TEST(PushChannel, ConcatenatedAndSplitFramesGiveTheWholeSnapshot) {
    // Each pass turns on exactly one of the two faults: true joins frames, false splits them. The
    // expected snapshot is the same for both.
    for (const bool concatenate : {true, false}) {
        dxtrade_sim::Faults faults;
        faults.concatenate_frames = concatenate;
        faults.split_frames = !concatenate;
        auto sim = start_sim(faults);
        auto result = handshake(sim->base_url(), log_in(*sim));
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_EQ(result->tracking_id.size(), 36U);
        EXPECT_EQ(result->state.current_account_id(), "default:1210000001") << concatenate;
        EXPECT_EQ(result->state.positions().size(), 2U) << concatenate;
        EXPECT_EQ(result->state.orders().size(), 1U) << concatenate;
        EXPECT_EQ(result->state.instruments().size(), 3U) << concatenate;
        EXPECT_EQ(result->channel.socket->read_timeout(), 15s);
    }
}

TEST(PushChannel, SilenceGivesTicksAndTheThreadEndsOnceTheReceiverIsGone) {
    auto sim = start_sim({});
    auto result = handshake(sim->base_url(), log_in(*sim));
    ASSERT_TRUE(result) << result.error().display();
    EventStream events = DxTradeStreamer(std::move(result->channel)).start().value();
    // The 8 s limit is shorter than the 15 s read timeout that the handshake leaves on the socket,
    // so this passes only if the stream ticks sooner than that timeout.
    const auto tick = events.events.recv_timeout(8s);
    ASSERT_TRUE(tick);
    EXPECT_TRUE(std::holds_alternative<event::Tick>(*tick));
    { auto gone = std::move(events.events); }
    events.thread.join();  // at the next tick at the latest
}

}  // namespace
}  // namespace quenda::dxtrade
