// Push-channel throughput: a realistic DXtrade snapshot (10,000 instruments, 2,000 orders, 2,000
// positions, 50,000 quotes) written as Atmosphere text, one length-prefixed message per
// WebSocket message, through framing, decoding, event mapping and AppState::apply, end to end and
// stage by stage. Bytes are those of the Atmosphere text; items are push messages.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "debug_switch.hpp"
#include "dxtrade/atmosphere_framer.hpp"
#include "dxtrade/events.hpp"

namespace {

using namespace quenda;
using namespace quenda::dxtrade;

// Generates one synthetic snapshot and times what the push pipeline does with it. The JSON
// functions render single objects, which `array_of`, `envelope` and `framed` wrap into messages,
// and `snapshot()` holds the result, shared read-only by the benchmarks. `decode_all` and
// `events_of` turn text into messages and messages into events, either as the timed work or as
// input for a later stage. A stage that consumes decoded messages or events gets a copy made with
// the timer paused. Each benchmark ends with `count`, so the rates all refer to the same text.
constexpr int kInstruments = 10'000;
// Must divide `kInstruments`: the batching loop does not clamp its last batch, so a remainder
// would produce instruments past the count. 10,000 / 100 gives 100 messages.
constexpr int kInstrumentsPerMessage = 100;
constexpr int kOrders = 2'000;
constexpr int kPositions = 2'000;
// Five quotes per instrument, since `quote_json` wraps the symbol index at `kInstruments`.
constexpr int kQuotes = 50'000;
// The JSON templates also spell out this id, or the part after the colon, as literals, so a change
// here has to be made there too.
constexpr const char* kAccount = "default:1210000001";

// The prefix counts UTF-16 units, not bytes. An instrument's description has one dash (3 bytes, 1
// unit) and four é (2 bytes, 1 unit each), so its text is 6 bytes longer than its count; using
// `size()` would announce too much.
std::string framed(const std::string& message) {
    return fmt::format("{}|{}", utf16_length(message), message);
}

// Index 7 yields id 1007 and symbol SYM00007. Orders and positions refer to the id and quotes to
// the symbol, so both formulas must stay in step with theirs. Doubled braces are fmt escapes for
// literal ones.
std::string instrument_json(int i) {
    return fmt::format(
        R"({{"id":{},"symbol":"SYM{:05}","description":"Instrument number {} – Société Générale",)"
        R"("type":"STOCK","subtype":"STOCK","currency":"USD","currencyPrecision":2,"precision":)"
        R"(4,"pipsSize":0.0001,"quantityIncrement":1.0,"quantityPrecision":0,"priceIncrement":)"
        R"(1.0E-4,"version":12,"priceIncrementsTO":{{"priceIncrements":[1.0E-4],)"
        R"("pricePrecisions":[4],"bondFraction":false}},"lotSize":1,"baseCurrency":null,)"
        R"("lotName":null,"multiplier":1,"open":true,"expiration":null,"firstNoticeDate":null,)"
        R"("initialMargin":"NaN","maintenanceMargin":"NaN","lastTradeDate":null,"underlying":)"
        R"(null,"mmy":null,"optionParametersTO":null,"unitName":null,"additionalFields":null,)"
        R"("additionalObject":null,"currencyParametersTO":null,"tradingHours":)"
        R"("Mon-Fri 09:30-16:00"}})",
        1000 + i, i, i);
}

// Numbered placeholders let one argument fill several fields, such as the order id, its chain id
// and the padded end of the request id. Quantities cycle through -300 to 300 in steps of 100, so
// index 3 gives zero.
std::string order_json(int i) {
    return fmt::format(
        R"({{"orderId":{0},"accountId":"{1}","orderChainId":"{0}","ocoGroupCode":null,)"
        R"("bracketGroupCode":null,"status":"PLACED","statusDescription":"","createdTime":)"
        R"({2},"modifiedTime":{2},"quantity":{3}.0,"remainingQuantity":{3}.0,"filledQuantity":0,)"
        R"("type":"LIMIT","limitPrice":{4},"averagePrice":"NaN","stopPrice":"NaN",)"
        R"("stopLimitPrice":0,"triggerPrice":"NaN","liquidation":false,"trailPrice":"NaN",)"
        R"("attached":false,"stopPriceOffset":"NaN","stopPriceOffsetPercent":0,"requestId":)"
        R"("gwt-uid-931-0c6e1f7a-3b2d-4e8f-9a1b-{0:012}","timeInForce":"GTC","fillPrice":"NaN",)"
        R"("expireAt":0,"closedPL":"NaN","parentOrderId":null,"thenOrdersIds":null,"orderRole":)"
        R"("REGULAR","orderGroupCode":"","takeProfit":null,"stopLoss":null,"exchange":null,)"
        R"("lastFillTime":null,"stopPriceTriggerTime":null,"hasTriggeredStop":false,)"
        R"("commissionFee":null,"marginRate":0.01,"alertExpression":null,"reason":null,)"
        R"("additionalParameters":{{}},"legs":[{{"positionEffect":"OPENING","ratioQuantity":1,)"
        R"("positionCode":null,"instrumentId":{5},"symbol":null}}],"actualWithinTradingDay":)"
        R"(false,"route":null,"openingPositionCostBasis":0}})",
        48000000 + i, kAccount, 1718000100000 + i, (i % 7 - 3) * 100, 10.0 + i * 0.25,
        1000 + i % kInstruments);
}

// Quantities run from -200 to 200 in steps of 50, with zero at index 4, so long, short and flat
// positions all occur.
std::string position_json(int i) {
    return fmt::format(
        R"({{"uid":"7f1d2c3b-0000-4000-8000-{0:012}","accountId":"{1}","positionKey":)"
        R"({{"instrumentId":{2},"positionCode":"{3}"}},"quantity":{4}.0,"cost":{5},)"
        R"("costBasis":{5},"openCost":{5},"marginRate":0.01,"time":{6},"modifiedTime":{6},)"
        R"("userLogin":"1210000001","takeProfit":null,"stopLoss":null}})",
        i, kAccount, 1000 + i % kInstruments, 271828000 + i, (i % 9 - 4) * 50, 1085.42 + i,
        1718000000000 + i);
}

// Writes its own envelope, whose body is an array of one quote.
std::string quote_json(int i) {
    // The price cycle of 997 does not line up with the symbol cycle of 10,000, so repeated quotes
    // of a symbol differ: SYM00000 has a mid of 100.00 at index 0 and 111.10 at index 10,000,
    // where the remainder is 30.
    const double mid = 100.0 + (i % 997) * 0.37;
    return fmt::format(
        R"({{"accountId":null,"body":[{{"symbol":"SYM{:05}","bid":{:.4f},"ask":{:.4f},)"
        R"("markPrice":{:.4f},"date":{}}}],"type":"QUOTE"}})",
        i % kInstruments, mid - 0.01, mid + 0.01, mid, 1718000102345 + i);
}

// `account` and `body` are inserted as raw JSON, so a string account must arrive with its quotes
// and an absent one as null. Only `type` is quoted here.
std::string envelope(const char* type, const std::string& account, const std::string& body) {
    return fmt::format(R"({{"accountId":{},"body":{},"type":"{}"}})", account, body, type);
}

// Covers `from` up to but not including `to`; an empty range gives "[]".
template <typename F>
std::string array_of(int from, int to, F item) {
    std::string out = "[";
    for (int i = from; i < to; ++i) {
        if (i > from) {
            out += ',';
        }
        out += item(i);
    }
    out += ']';
    return out;
}

// The WebSocket text messages of the snapshot, each one framed push message.
struct Snapshot {
    std::vector<std::string> texts;
    std::size_t bytes = 0;

    // Instruments come before the orders and positions that name them by id. The result is 50,104
    // texts: two for the account, 100 instrument batches, one order list, one position list and
    // 50,000 quotes.
    Snapshot() {
        const std::string account = fmt::format("\"{}\"", kAccount);
        texts.push_back(framed(
            envelope("ACCOUNTS", "null",
                     fmt::format(R"({{"currentAccount":{{"id":"{0}","accountCode":"1210000001"}},)"
                                 R"("availableAccounts":[{{"id":"{0}","accountCode":"1210000001",)"
                                 R"("paperMoney":true,"currency":"USD"}}]}})",
                                 kAccount))));
        // This body is not passed through fmt as a format string, so its braces are single.
        texts.push_back(framed(
            envelope("ACCOUNT_METRICS", account,
                     R"({"accountId":"default:1210000001","allMetrics":{"availableFunds":98750.25,)"
                     R"("marginCallLevel":null,"riskLevel":0.0127,"openPl":-125.5,"cashBalance":)"
                     R"(100000.0,"equity":99874.5,"conversionRate":1,"initialMargin":1124.25,)"
                     R"("availableBalance":98750.25,"reverseRiskLevel":null}})")));
        for (int i = 0; i < kInstruments; i += kInstrumentsPerMessage) {
            texts.push_back(framed(envelope(
                "INSTRUMENTS", "null", array_of(i, i + kInstrumentsPerMessage, instrument_json))));
        }
        texts.push_back(framed(envelope("ORDERS", account, array_of(0, kOrders, order_json))));
        texts.push_back(
            framed(envelope("POSITIONS", account, array_of(0, kPositions, position_json))));
        for (int i = 0; i < kQuotes; ++i) {
            texts.push_back(framed(quote_json(i)));
        }
        // Runs after the last text is added; the total includes the length prefixes.
        for (const std::string& text : texts) {
            bytes += text.size();
        }
    }
};

const Snapshot& snapshot() {
    // Built on the first call and kept for the life of the process, so the benchmarks work on
    // identical text.
    static const Snapshot instance;
    return instance;
}

// Turns debugging off whatever the environment says, so no diagnostics are formatted.
void quiet() {
    detail::set_debug_lines(false);
}

std::vector<DxTradeMessage> decode_all() {
    std::vector<DxTradeMessage> messages;
    // One framer serves the whole sequence, as it would on a single connection.
    AtmosphereFramer framer;
    for (const std::string& text : snapshot().texts) {
        for (DxTradeMessage& message : framer.feed(text).messages) {
            messages.push_back(std::move(message));
        }
    }
    return messages;
}

// Takes the messages by value because mapping moves out of each one; a caller that needs them
// again passes a copy.
std::vector<BrokerEvent> events_of(std::vector<DxTradeMessage> messages) {
    std::vector<BrokerEvent> events;
    events.reserve(messages.size());  // about one event per message
    for (DxTradeMessage& message : messages) {
        for (BrokerEvent& event : into_broker_events(std::move(message))) {
            events.push_back(std::move(event));
        }
    }
    return events;
}

// A stage's output is consumed by the next stage in the pipeline, never destroyed whole, so its
// destruction is left out of the stage's time.
template <typename T>
void discard_untimed(benchmark::State& state, T output) {
    state.PauseTiming();
    // The assignment frees the contents while the timer is paused. The parameter's own destructor
    // runs after timing resumes, but by then it holds an empty value.
    output = T();
    state.ResumeTiming();
}

// Call after the loop, when `iterations()` is the final number. Stages that never touch the text
// are still charged its bytes, which makes their rates comparable with the others.
void count(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * snapshot().bytes));
    state.SetItemsProcessed(
        static_cast<std::int64_t>(state.iterations() * snapshot().texts.size()));
}

void EndToEnd(benchmark::State& state) {
    quiet();
    for (auto _ : state) {
        // A new framer and state per iteration make each pass apply the full snapshot from empty.
        // Both are destroyed inside the loop body, so their release is part of the time.
        AtmosphereFramer framer;
        AppState app;
        for (const std::string& text : snapshot().texts) {
            for (DxTradeMessage& message : framer.feed(text).messages) {
                apply_message(app, std::move(message));
            }
        }
        benchmark::DoNotOptimize(app.quotes().size());
    }
    count(state);
}

void Framing(benchmark::State& state) {
    quiet();
    for (auto _ : state) {
        AtmosphereFramer framer;
        std::size_t pieces = 0;
        for (const std::string& text : snapshot().texts) {
            pieces += framer.split(text).size();
        }
        // Using the sum keeps the compiler from discarding the splitting as dead work.
        benchmark::DoNotOptimize(pieces);
    }
    count(state);
}

// Splits the text again before parsing, so the time contains that of `Framing`; the difference
// between the two is roughly the cost of `decode_envelope`.
void EnvelopeParse(benchmark::State& state) {
    quiet();
    for (auto _ : state) {
        AtmosphereFramer framer;
        for (const std::string& text : snapshot().texts) {
            for (const AtmospherePiece& piece : framer.split(text)) {
                benchmark::DoNotOptimize(decode_envelope(piece.text));
            }
        }
    }
    count(state);
}

void FramingAndDecoding(benchmark::State& state) {
    quiet();
    for (auto _ : state) {
        // The time includes growing the vector, which `decode_all` does not reserve.
        std::vector<DxTradeMessage> messages = decode_all();
        benchmark::DoNotOptimize(messages.data());
        discard_untimed(state, std::move(messages));
    }
    count(state);
}

void EventMapping(benchmark::State& state) {
    quiet();
    // Decoded once outside the loop, so that only the mapping is measured.
    const std::vector<DxTradeMessage> messages = decode_all();
    for (auto _ : state) {
        state.PauseTiming();
        // `events_of` empties its input, so each iteration needs its own copy, made off the clock.
        std::vector<DxTradeMessage> copy = messages;
        state.ResumeTiming();
        std::vector<BrokerEvent> events = events_of(std::move(copy));
        benchmark::DoNotOptimize(events.data());
        discard_untimed(state, std::move(events));
    }
    count(state);
}

void StateApply(benchmark::State& state) {
    quiet();
    // Kept const and copied per iteration, because `apply` is handed each event by move and would
    // leave nothing for the next pass.
    const std::vector<BrokerEvent> events = events_of(decode_all());
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<BrokerEvent> copy = events;
        AppState app;
        state.ResumeTiming();
        for (BrokerEvent& event : copy) {
            app.apply(std::move(event));
        }
        benchmark::DoNotOptimize(app.quotes().size());
    }
    count(state);
}

BENCHMARK(EndToEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(Framing)->Unit(benchmark::kMillisecond);
BENCHMARK(EnvelopeParse)->Unit(benchmark::kMillisecond);
BENCHMARK(FramingAndDecoding)->Unit(benchmark::kMillisecond);
BENCHMARK(EventMapping)->Unit(benchmark::kMillisecond);
BENCHMARK(StateApply)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
