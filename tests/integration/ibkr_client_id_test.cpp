// The client id of each connect in one process: the configured id plus a counter. Kept apart
// from the other tests, since the counter starts at zero only once per process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "captured_diagnostics.hpp"
#include "quenda/diagnostics.hpp"
#include "quenda/ibkr/connect.hpp"
#include "tws_sim_fixture.hpp"

namespace quenda {
namespace {

TEST(IbkrClientId, EachConnectUsesTheNextId) {
    test::TwsSim sim("account DU1\n");
    test::CapturedDiagnostics capture(false);
    std::vector<BrokerSession> sessions;
    for (int i = 0; i < 3; ++i) {
        auto session = ibkr::connect(test::ibkr_config(sim.address(), 7));
        ASSERT_TRUE(session) << session.error().display();
        sessions.push_back(std::move(*session));
    }
    // A failed connect uses up its id too; without a configured id the default is 2001.
    Config defaults;
    defaults.broker.broker_type = BrokerType::Ibkr;
    defaults.broker.gateway_address = "127.0.0.1:0";
    ASSERT_FALSE(ibkr::connect(defaults));

    std::vector<std::string> connecting;
    for (const auto& line : capture.lines()) {
        if (line.starts_with("[ibkr] connecting to ")) {
            connecting.push_back(line);
        }
    }
    const std::string address = sim.address();
    EXPECT_THAT(connecting,
                ::testing::ElementsAre("[ibkr] connecting to " + address + " with client_id=7",
                                       "[ibkr] connecting to " + address + " with client_id=8",
                                       "[ibkr] connecting to " + address + " with client_id=9",
                                       "[ibkr] connecting to 127.0.0.1:0 with client_id=2004"));
}

}  // namespace
}  // namespace quenda
