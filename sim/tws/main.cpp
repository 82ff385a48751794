// tws-sim: a TWS-like gateway on loopback for tests, demos and conformance checks.
// Prints "listening on 127.0.0.1:PORT" as its first line and serves until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <sstream>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "sim/tws/seed.hpp"
#include "sim/tws/server.hpp"

namespace {

// Empty items are dropped, so "A,,B" gives A and B. Spaces are kept as part of an item.
std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');) {
        if (!item.empty()) {
            items.push_back(item);
        }
    }
    return items;
}

}  // namespace

// Builds the options and the book first, then blocks the stop signals, starts the server and
// waits. Exits with 2 when the seed cannot be loaded, 1 when the port cannot be bound, and 0 after
// a stop signal.
int main(int argc, char** argv) {
    CLI::App app("A TWS-like gateway on 127.0.0.1 for tests and demos.", "tws-sim");
    unsigned short port = 0;
    std::string seed;
    std::string accounts;
    int positions = 0;
    int orders = 0;
    int pnl_interval_ms = 1000;
    std::vector<int> forgotten;
    sim::tws::Options options;
    app.add_option("--port", port, "Port on 127.0.0.1 (0 picks a free one)");
    // Options bound straight to a field of options keep the default from the Options struct when
    // the flag is absent. The check rejects versions outside the simulator's range during parsing.
    app.add_option("--server-version", options.server_version,
                   "Highest server version to negotiate")
        ->check(CLI::Range(sim::tws::kMinSimVersion, sim::tws::kMaxSimVersion));
    app.add_option("--seed", seed, "Seed file describing the book (replaces the default book)")
        ->check(CLI::ExistingFile);
    app.add_option("--accounts", accounts, "Managed accounts, comma-separated (replaces them)");
    app.add_option("--positions", positions, "Add this many generated positions")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--orders", orders, "Add this many generated working orders (client 0)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--pnl-interval-ms", pnl_interval_ms, "Interval of P&L updates")
        ->check(CLI::PositiveNumber);
    int quote_interval_ms = 250;
    app.add_option("--quote-interval-ms", quote_interval_ms,
                   "Interval of market-data steps (bid, ask, last) per request")
        ->check(CLI::PositiveNumber);
    app.add_option("--quote-seed", options.quote_seed, "Seed of the market-data random walks");
    app.add_option("--max-tickers", options.max_tickers,
                   "Fault: market-data requests a connection may hold before error 101")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--delayed-only", options.delayed_only,
                 "Live market data not subscribed (error 354); delayed data is served");
    app.add_flag("--no-market-data", options.no_market_data,
                 "Fault: every market-data request fails with 'not subscribed' (error 354)");
    app.add_flag("--close-during-handshake", options.close_during_handshake,
                 "Fault: close the socket after the client's version text");
    app.add_flag("--refuse-pnl", options.refuse_pnl,
                 "Fault: answer P&L requests as a server too old for them");
    app.add_flag("--no-accounts", options.no_accounts, "Fault: report no managed account");
    // Repeatable flags collect into vectors here and are copied into the sets of Options after
    // parsing, where duplicates collapse.
    app.add_option("--forget-order", forgotten,
                   "Fault: answer the cancellation of this order id with 'not found' "
                   "(repeatable)");
    std::vector<int> ignored;
    app.add_option("--ignore-request", ignored,
                   "Fault: read requests with this message id and never answer them (17: managed "
                   "accounts, 61: positions; repeatable)");
    std::vector<std::string> garbled;
    app.add_option("--garble-position", garbled,
                   "Fault: send the positions of this symbol with a quantity that is not a number "
                   "(repeatable)");
    std::vector<std::string> garbled_orders;
    app.add_option("--garble-order", garbled_orders,
                   "Fault: send the first open order of each new order for this symbol with a "
                   "contract id that is not a number (repeatable)");
    // The macro returns from main on a parsing error and also after --help, so nothing below runs
    // in those cases. The bound variables hold the user's values only from here on.
    CLI11_PARSE(app, argc, argv);
    options.ignored_requests.insert(ignored.begin(), ignored.end());
    options.garbled_positions.insert(garbled.begin(), garbled.end());
    options.garbled_orders.insert(garbled_orders.begin(), garbled_orders.end());
    options.forgotten_orders.insert(forgotten.begin(), forgotten.end());
    // The intervals are parsed as plain integers so that the positive-number check applies, and
    // become durations only now.
    options.pnl_interval = std::chrono::milliseconds(pnl_interval_ms);
    options.quote_interval = std::chrono::milliseconds(quote_interval_ms);

    sim::tws::Book book = sim::tws::default_book();
    if (!seed.empty()) {
        auto loaded = sim::tws::load_seed(seed);
        if (!loaded) {
            fmt::print(stderr, "tws-sim: {}\n", loaded.error());
            return 2;
        }
        // The seed replaces the default book entirely; nothing from the two is merged.
        book = std::move(*loaded);
    }
    // Has to precede generate_positions, which gives its positions to the first account in this
    // list. Only the list changes: positions already in the book keep the account name they had.
    if (!accounts.empty()) {
        book.accounts = split_commas(accounts);
    }
    sim::tws::generate_positions(book, positions);
    sim::tws::generate_orders(book, orders);

    // Block the stop signals before the server starts its thread, so only sigwait sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // A new thread inherits the signal mask of the one that creates it, so the server's thread has
    // these signals blocked too. Left unblocked, SIGINT or SIGTERM would by default end the
    // process before server.stop() could run.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    sim::tws::Server server(std::move(book), options);
    // On success this holds the port actually bound, which differs from port when 0 asked for a
    // free one. That is why the line printed below uses *bound.
    auto bound = server.start(port);
    if (!bound) {
        fmt::print(stderr, "tws-sim: cannot listen on 127.0.0.1:{}: {}\n", port, bound.error());
        return 1;
    }
    fmt::print("listening on 127.0.0.1:{}\n", *bound);
    // Standard output is usually fully buffered when it goes to a pipe, so without the flush a
    // program that started the simulator and waits for this line could wait forever.
    std::fflush(stdout);
    int signal = 0;
    // Parks the main thread until one of the two signals arrives, while the server works on its
    // own thread. A signal sent after the mask was set but before this call stays pending and is
    // picked up here at once.
    sigwait(&stop_signals, &signal);
    server.stop();
    return 0;
}
