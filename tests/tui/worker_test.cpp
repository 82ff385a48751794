/*
 * Checks how user commands become broker calls and how a background worker runs them. The first
 * tests call the execute function directly on a mocked broker handle and look at the outcome it
 * returns. The last one submits commands to a worker, which runs them on another thread, and polls
 * for the finished results.
 */
#include "worker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quenda::tui {
namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Return;

// Stands in for a broker connection. The operations are mocks, so a test states the exact
// arguments it expects and chooses the result, without any network.
class FakeHandle : public BrokerHandle {
  public:
    MOCK_METHOD(Result<std::string>, place_order,
                (const std::string&, const std::string&, double, const std::string&,
                 std::optional<double>, const std::string&, const std::optional<std::string>&,
                 const std::optional<std::string>&),
                (override));
    MOCK_METHOD(Result<std::string>, cancel_order, (const std::string&, const std::string&),
                (override));
    MOCK_METHOD(Result<std::string>, close_position, (const std::string&, const std::string&),
                (override));
    MOCK_METHOD(Result<std::vector<SymbolSuggest>>, search_symbol, (const std::string&),
                (override));
    MOCK_METHOD(Result<Instrument>, get_instrument_info, (const std::string&), (override));
    MOCK_METHOD(Result<void>, switch_account, (const std::string&), (override));
    MOCK_METHOD(Result<void>, subscribe_quotes, (const std::vector<std::string>&), (override));
    const char* broker_name() const override { return "fake"; }
};

TEST(Execute, CallsTheMatchingOperationWithTheCommandsArguments) {
    FakeHandle handle;
    // The two empty optionals at the end are arguments that the ticket does not supply; they must
    // arrive unset, not as empty strings.
    EXPECT_CALL(handle,
                place_order("AAPL", "SELL", 2.0, "LIMIT", std::optional<double>(185.25), "DAY",
                            std::optional<std::string>(), std::optional<std::string>()))
        .WillOnce(Return(std::string("order 9")));
    EXPECT_CALL(handle, cancel_order("A1", "chain-3")).WillOnce(Return(std::string("ok")));
    EXPECT_CALL(handle, close_position("C7", "MSFT"))
        .WillOnce(Return(fail(Error::http("no position"))));
    // The command names one symbol, while the broker call takes a list, so a list of one is
    // expected.
    EXPECT_CALL(handle, subscribe_quotes(ElementsAre("EUR/USD"))).WillOnce(Return(Result<void>{}));
    EXPECT_CALL(handle, switch_account("A2")).WillOnce(Return(fail(Error::http("refused"))));

    auto placed = execute(
        command::PlaceOrder{OrderTicket{"AAPL", "SELL", 2, "LIMIT", 185.25, "DAY"}}, handle);
    EXPECT_EQ(placed.text, "order 9");
    EXPECT_FALSE(placed.error);
    // The symbol AAPL in this command is not handed to the broker: the expectation above has just
    // the account and the chain.
    EXPECT_EQ(execute(command::CancelOrder{"A1", "chain-3", "AAPL"}, handle).text, "ok");
    // A broker failure comes back unchanged in the outcome's error.
    EXPECT_EQ(execute(command::ClosePosition{"C7", "MSFT"}, handle).error,
              Error::http("no position"));
    EXPECT_FALSE(execute(command::Subscribe{"EUR/USD"}, handle).error);
    EXPECT_EQ(execute(command::SwitchAccount{"A2"}, handle).error, Error::http("refused"));
}

// Search results and instrument details travel in their own fields of the outcome, apart from its
// text.
TEST(Execute, CarriesSearchResultsAndInstrumentDetails) {
    FakeHandle handle;
    const SymbolSuggest suggest{"1", "EUR/USD", "Euro", "FX"};
    Instrument instrument;
    instrument.symbol = "EUR/USD";
    EXPECT_CALL(handle, search_symbol("EUR")).WillOnce(Return(std::vector<SymbolSuggest>{suggest}));
    EXPECT_CALL(handle, get_instrument_info("EUR/USD")).WillOnce(Return(instrument));
    EXPECT_THAT(execute(command::SearchSymbol{"EUR"}, handle).suggestions, ElementsAre(suggest));
    EXPECT_EQ(execute(command::InstrumentInfo{"EUR/USD"}, handle).instrument, instrument);
}

TEST(Worker, RunsJobsInOrderOffTheCallingThread) {
    auto handle = std::make_shared<FakeHandle>();
    const auto caller = std::this_thread::get_id();
    std::vector<std::string> order;
    // The action runs on the worker's thread, so it can compare thread ids there and record the
    // sequence of jobs.
    EXPECT_CALL(*handle, switch_account(_)).Times(3).WillRepeatedly([&](const std::string& id) {
        EXPECT_NE(std::this_thread::get_id(), caller);
        order.push_back(id);
        return Result<void>{};
    });
    {
        // The inner scope ends the worker's life before the unlocked vector is compared below.
        Worker worker{Config{}};
        for (const char* id : {"1", "2", "3"}) {
            worker.submit(command::SwitchAccount{id}, handle);
        }
        int finished = 0;
        while (finished < 3) {
            // poll does not wait: when no result is ready it returns an empty value, and the loop
            // sleeps for a millisecond before trying again. The loop ends after three results, one
            // for each submitted job.
            if (worker.poll()) {
                ++finished;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    EXPECT_THAT(order, ElementsAre("1", "2", "3"));
}

}  // namespace
}  // namespace quenda::tui
