// The HTTP agent against a server that answers with more than any client should take: bodies
// past the cap (plain, endless or a gzip bomb), oversized headers and JSON nested 100,000 deep.
// None of them may cost more than the cap or change the kind of the failure.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "dxtrade/http.hpp"
#include "dxtrade/http_agent.hpp"
#include "server.hpp"

namespace quenda::dxtrade {
namespace {

using dxtrade_sim::Answer;

std::unique_ptr<dxtrade_sim::Server> start(std::map<std::string, Answer> answers) {
    dxtrade_sim::Options options;
    options.seed = DXTRADE_SIM_SEED;
    options.faults.answers = std::move(answers);
    std::string error;
    auto sim = dxtrade_sim::Server::start(options, error);
    if (!sim) {
        ADD_FAILURE() << error;
    }
    return sim;
}

TEST(FaultyServer, BodiesPastTheCapFailNamingUrlAndLimit) {
    const auto sim = start({{"/endless", Answer::EndlessBody}, {"/bomb", Answer::GzipBomb}});
    ASSERT_TRUE(sim);
    HttpAgent agent;
    for (const std::string path : {"/endless", "/bomb"}) {
        const std::string url = sim->base_url() + path;
        const auto response = agent.send({Method::Get, url, {}, {}});
        ASSERT_FALSE(response) << path;
        EXPECT_EQ(response.error(), Error::http("Response from " + url + " is larger than 16 MiB"));
    }
}

TEST(FaultyServer, OversizedHeadersAreATransportFailure) {
    const auto sim = start({{"/headers", Answer::HugeHeaders}});
    ASSERT_TRUE(sim);
    HttpAgent agent;
    const auto response = agent.send({Method::Get, sim->base_url() + "/headers", {}, {}});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind(), Error::Kind::Http) << response.error().display();
}

TEST(FaultyServer, DeepJsonIsRefusedAsARead) {
    const auto sim = start({{"/deep", Answer::DeepJson}});
    ASSERT_TRUE(sim);
    HttpAgent agent;
    const auto response = agent.send({Method::Get, sim->base_url() + "/deep", {}, {}});
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(read_json(*response).error(),
              Error::io("Failed to read JSON: nested deeper than 128 levels"));
}

}  // namespace
}  // namespace quenda::dxtrade
