// Quotes of an Interactive Brokers session against the gateway simulator: prices as events,
// the fallback to delayed data, market-data errors, and cancellation when nobody listens.

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "captured_diagnostics.hpp"
#include "ibkr/handle.hpp"
#include "quenda/ibkr/connect.hpp"
#include "tws_sim_fixture.hpp"

namespace quenda {
namespace {

using namespace std::chrono_literals;
using test::ibkr_config;
using test::TwsSim;

// The prices given here are the ones the tests hand to expect_sane. NOPE has to stay out of this
// book, since the error test relies on it being unknown.
constexpr std::string_view kBook = R"(
account DU111
contract 265598 AAPL NASDAQ 201.94 APPLE INC
contract 272093 MSFT NASDAQ 420.50 MICROSOFT CORP
)";

// A guard against a stream that never delivers; the streams themselves are not timed.
constexpr auto kPatience = 30s;

sim::tws::Options quick_quotes() {
    sim::tws::Options options;
    // A short interval lets many updates arrive well inside kPatience, so a test rarely waits long
    // for a complete quote.
    options.quote_interval = 20ms;
    return options;
}

BrokerSession connect_quietly(const TwsSim& sim, std::int32_t client_id) {
    return test::connect_quietly(ibkr_config(sim.address(), client_id));
}

/// Merges price updates as the application state does, until every symbol of `symbols` has a
/// bid, an ask, a last price and a time; the merged quotes, or fewer when the stream stalled.
std::map<std::string, PriceQuote> quotes_of(Receiver<BrokerEvent>& events,
                                            const std::vector<std::string>& symbols) {
    std::map<std::string, PriceQuote> merged;
    // The lookup uses find and not the index operator, so checking never inserts a symbol. The
    // size of the returned map therefore counts only symbols that had at least one update, which
    // is what the callers assert on.
    const auto complete = [&] {
        return std::all_of(symbols.begin(), symbols.end(), [&](const std::string& symbol) {
            const auto it = merged.find(symbol);
            return it != merged.end() && it->second.bid && it->second.ask && it->second.last &&
                   it->second.time;
        });
    };
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!complete() && std::chrono::steady_clock::now() < deadline) {
        // Waiting in slices of one second brings the loop back to its deadline check even when
        // nothing arrives, so a stalled stream overruns kPatience by about a second at most.
        // Events of other kinds are taken off the channel here and dropped.
        auto event = events.recv_timeout(1s);
        const auto* update = event ? std::get_if<event::PriceUpdate>(&*event) : nullptr;
        if (!update) {
            continue;
        }
        auto& quote = merged[update->quote.symbol];
        quote.symbol = update->quote.symbol;
        // A field missing from an update keeps its earlier value. For example, a bid of 201.90
        // followed by an update that holds only an ask of 202.00 leaves both set, which is how
        // partial updates add up to a complete quote.
        for (auto field : {&PriceQuote::bid, &PriceQuote::ask, &PriceQuote::last}) {
            quote.*field = (update->quote.*field).has_value() ? update->quote.*field : quote.*field;
        }
        quote.time = update->quote.time ? update->quote.time : quote.time;
    }
    return merged;
}

/// Waits until `done` holds; false when it never did.
template <typename Condition>
bool eventually(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The condition is tested before the deadline, so one that becomes true during the last sleep
    // still counts as a success.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::ptrdiff_t count_lines(const test::CapturedDiagnostics& capture, std::string_view prefix) {
    // The lines are fetched anew on each call, so this can be polled through eventually while
    // other threads are still writing diagnostics.
    const auto lines = capture.lines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.starts_with(prefix); });
}

void expect_sane(const PriceQuote& quote, double around) {
    // The optionals are dereferenced unchecked, so the quote must be a complete one from
    // quotes_of. The limits are wide: around 201.94 the bid must be above 100.97 and the ask below
    // 302.91.
    EXPECT_LT(*quote.bid, *quote.ask) << quote.symbol;
    EXPECT_GT(*quote.bid, around * 0.5) << quote.symbol;
    EXPECT_LT(*quote.ask, around * 1.5) << quote.symbol;
    EXPECT_GT(*quote.time, 1'700'000'000'000) << quote.symbol;
}

TEST(IbkrSessionQuotes, PricesArriveAsUpdatesOneRequestPerSymbolCancelledOnDisconnect) {
    TwsSim sim(kBook, quick_quotes());
    BrokerSession session = connect_quietly(sim, 401);
    test::CapturedDiagnostics capture(false);

    // Subscribed before the streams start: those updates are dropped, later ones arrive.
    ASSERT_TRUE(session.handle->subscribe_quotes({"AAPL", "MSFT", "AAPL"}));
    ASSERT_TRUE(session.handle->subscribe_quotes({"MSFT"}));
    // A lookup answered on the same connection: the gateway has read every request before it.
    ASSERT_TRUE(session.handle->search_symbol("AAPL"));
    // The two calls name four symbols in all, but only two distinct ones, so the gateway must hold
    // two requests and not four.
    EXPECT_EQ(sim.market_data_lines(), 2u);
    auto stream = std::move(*session.streamer).start().value();

    const auto quotes = quotes_of(stream.events, {"AAPL", "MSFT"});
    ASSERT_EQ(quotes.size(), 2u);
    expect_sane(quotes.at("AAPL"), 201.94);
    expect_sane(quotes.at("MSFT"), 420.50);
    // Starting the stream must take over the requests that are already open and not add new ones.
    EXPECT_EQ(sim.market_data_lines(), 2u);

    // Keep the connection open past disconnect, so that only the cancellations can end the
    // requests at the gateway.
    auto client = dynamic_cast<ibkr::IbkrHandle&>(*session.handle).client().value();
    session.handle->disconnect();
    EXPECT_TRUE(eventually([&] { return sim.market_data_lines() == 0; }));
    EXPECT_EQ(session.handle->subscribe_quotes({"AAPL"}).error().message(),
              "IBKR client disconnected");
    // This reference is released only after the cancellations were seen at the gateway. Letting go
    // earlier could close the connection, and the count could then drop to zero for that reason
    // instead.
    client.reset();

    // The quotes no longer hold the channel open: it ends once the stream threads have ended.
    while (true) {
        // Quotes still queued are drained until receiving fails. The failure has to be
        // Disconnected, so a channel that merely falls silent for 30 s fails the check and still
        // leaves the loop.
        auto event = stream.events.recv_timeout(kPatience);
        if (!event) {
            EXPECT_EQ(event.error(), RecvError::Disconnected);
            break;
        }
    }
    stream.thread.join();
    // Requests cancelled by a disconnect are not reported as ended market data.
    EXPECT_EQ(count_lines(capture, "[ibkr] market data"), 0);
}

TEST(IbkrSessionQuotes, DelayedDataIsRequestedOnceWhenLiveDataIsNotSubscribed) {
    auto options = quick_quotes();
    options.delayed_only = true;
    TwsSim sim(kBook, options);
    BrokerSession session = connect_quietly(sim, 402);
    test::CapturedDiagnostics capture(false);
    auto stream = std::move(*session.streamer).start().value();

    ASSERT_TRUE(session.handle->subscribe_quotes({"AAPL", "MSFT"}));
    const auto quotes = quotes_of(stream.events, {"AAPL", "MSFT"});
    ASSERT_EQ(quotes.size(), 2u);
    expect_sane(quotes.at("AAPL"), 201.94);
    expect_sane(quotes.at("MSFT"), 420.50);
    // Two symbols were subscribed, yet the notice about falling back appears once and not once per
    // symbol.
    EXPECT_EQ(count_lines(capture, "[ibkr] live market data is not subscribed"), 1);
    // The prefix must match from the start of the line, so the notice about live market data
    // counted above is not included here.
    EXPECT_EQ(count_lines(capture, "[ibkr] market data"), 0);
    EXPECT_EQ(sim.market_data_lines(), 2u);

    session.handle->disconnect();
    stream.thread.join();
}

TEST(IbkrSessionQuotes, MarketDataErrorsEndThatSymbolWithOneLine) {
    // The line is the full text expected for the symbol that fails, and lines_left is the number
    // of requests still open at the gateway afterwards.
    struct Case {
        const char* name;
        sim::tws::Options options;
        std::vector<std::string> symbols;
        std::string line;
        std::size_t lines_left;
    };
    auto none = quick_quotes();
    none.no_market_data = true;
    auto one_line = quick_quotes();
    // With room for one ticker, AAPL takes it and MSFT is refused, so one request stays open.
    one_line.max_tickers = 1;
    const std::vector<Case> cases = {
        {"no market data at all",
         none,
         {"AAPL"},
         "[ibkr] market data for AAPL ended: TWS error 354: Requested market data is not "
         "subscribed.",
         0},
        {"too many tickers",
         one_line,
         {"AAPL", "MSFT"},
         "[ibkr] market data for MSFT ended: TWS error 101: Max number of tickers has been "
         "reached.",
         1},
        {"unknown symbol",
         quick_quotes(),
         {"NOPE"},
         "[ibkr] market data for NOPE ended: TWS error 200: No security definition has been "
         "found for the request",
         0},
    };
    std::int32_t client_id = 410;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TwsSim sim(kBook, c.options);
        BrokerSession session = connect_quietly(sim, ++client_id);
        test::CapturedDiagnostics capture(false);
        auto stream = std::move(*session.streamer).start().value();

        // Subscribing succeeds even for a symbol that will fail. The gateway's error comes later
        // and shows up only as a diagnostic line.
        ASSERT_TRUE(session.handle->subscribe_quotes(c.symbols));
        EXPECT_TRUE(eventually([&] { return count_lines(capture, c.line) == 1; }));
        // The shorter prefix covers every symbol, so a second line for the failed one or a line
        // for a healthy one would make this count 2.
        EXPECT_EQ(count_lines(capture, "[ibkr] market data"), 1);
        EXPECT_EQ(sim.market_data_lines(), c.lines_left);
        if (c.lines_left > 0) {
            // The symbol listed first is the one that kept its request, and its quotes must go on
            // after the other one failed.
            EXPECT_EQ(quotes_of(stream.events, {c.symbols.front()}).size(), 1u);
        }
        session.handle->disconnect();
        stream.thread.join();
    }
}

TEST(IbkrSessionQuotes, QuotesStopAtTheGatewayOnceTheReceiverIsGone) {
    TwsSim sim(kBook, quick_quotes());
    BrokerSession session = connect_quietly(sim, 403);
    test::CapturedDiagnostics capture(false);
    auto stream = std::move(*session.streamer).start().value();
    ASSERT_TRUE(session.handle->subscribe_quotes({"AAPL", "MSFT"}));
    // Quotes must be flowing before the receiver is dropped, otherwise the count below could be
    // zero without anything having been cancelled.
    ASSERT_EQ(quotes_of(stream.events, {"AAPL"}).size(), 1u);

    { auto gone = std::move(stream.events); }
    // The session is still connected at this point, so the requests can only end because the
    // receiver is gone.
    EXPECT_TRUE(eventually([&] { return sim.market_data_lines() == 0; }));

    session.handle->disconnect();
    stream.thread.join();
}

}  // namespace
}  // namespace quenda
