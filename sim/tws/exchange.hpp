#pragma once

// The simulated gateway's protocol engine, free of I/O: an `Exchange` owns the book and the
// live sessions; a `Session` speaks the TWS protocol with one client (handshake, startApi,
// requests) and hands its replies to a `Peer`, the connection that writes them. Everything runs
// on one thread (the server's I/O thread), so nothing here locks.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "sim/tws/book.hpp"
#include "sim/tws/quote_walk.hpp"

namespace sim::tws {

/// Behaviour switches of the simulator, faults included.
struct Options {
    /// The highest server version the simulator speaks; it negotiates min(client max, this).
    int server_version = 178;
    /// Close the socket after the client's version text, before answering it.
    bool close_during_handshake = false;
    /// Answer P&L requests as a server too old for them (error 503).
    bool refuse_pnl = false;
    /// Report no managed account (an empty list).
    bool no_accounts = false;
    /// Order ids whose cancellation is answered with error 10147 (order not found), as TWS
    /// does for an order it does not know, even when the book lists them.
    std::set<int> forgotten_orders;
    /// Message ids of client requests that are read and never answered (17: managed accounts,
    /// 61: positions), as a gateway that hangs.
    std::set<int> ignored_requests;
    /// Symbols whose positions go out with a quantity that is not a number.
    std::set<std::string> garbled_positions;
    /// Symbols whose new orders' first open-order message goes out with a contract id that is
    /// not a number.
    std::set<std::string> garbled_orders;
    /// How often P&L subscriptions receive an update.
    std::chrono::milliseconds pnl_interval{1000};
    /// How often every market-data request receives a step of its symbol's random walk.
    std::chrono::milliseconds quote_interval{250};
    /// Seed of the random walks; each symbol's walk also depends on the symbol.
    std::uint64_t quote_seed = 1;
    /// Live market data is not subscribed: live requests fail with 354, delayed ones are served
    /// delayed ticks after notice 10167.
    bool delayed_only = false;
    /// No market data is subscribed: every market-data request fails with 354.
    bool no_market_data = false;
    /// Market-data requests a connection may hold at once; one more fails with 101 (too many
    /// tickers). TWS's default allowance is 100 lines.
    int max_tickers = 100;
};

/// The lowest and highest server versions the simulator can speak.
inline constexpr int kMinSimVersion = 165;
inline constexpr int kMaxSimVersion = 200;

/// The connection a session writes to.
class Peer {
  public:
    virtual ~Peer() = default;
    /// Queues one message payload (the peer frames it).
    virtual void send(std::string payload) = 0;
    /// Closes the connection once the queued messages are written.
    virtual void close() = 0;
};

class Session;

class Exchange {
  public:
    /// `clock` gives the wall-clock time in epoch milliseconds (for error times and executions).
    Exchange(Book book, Options options, std::function<std::int64_t()> clock = nullptr);

    const Options& options() const { return options_; }
    Book& book() { return book_; }

    /// Records that `session` uses `client_id`; false when another live session already does.
    bool claim_client_id(int client_id, Session* session);
    void forget(Session* session);

    /// Places or modifies an order for the session's client and runs it as far as it goes.
    void place(Session& owner, Order order);
    void cancel(Session& owner, int order_id);

    /// Current P&L of an account: daily, unrealized, realized (absent = not available).
    struct Pnl {
        std::optional<double> daily, unrealized, realized;
    };
    Pnl pnl(const std::string& account) const;

    /// Sends a P&L update to every P&L subscription; the server calls it every pnl_interval.
    void tick();
    /// Moves every market-data request one step; the server calls it every quote_interval.
    void quote_tick();
    /// Market-data requests being served over all sessions; may be read from any thread.
    std::size_t market_data_lines() const {
        return static_cast<std::size_t>(market_data_lines_.load());
    }
    /// Sessions report the requests they start and end.
    void count_market_data_lines(std::ptrdiff_t change) { market_data_lines_ += change; }

    std::int64_t now_ms() const { return clock_(); }

  private:
    void fill(Session& owner, Order& order);
    void apply_fill(const Order& order, double shares, double price);
    void broadcast_position(const Position& position);

    Book book_;
    Options options_;
    std::function<std::int64_t()> clock_;
    std::map<int, Session*> clients_;
    std::atomic<std::ptrdiff_t> market_data_lines_{0};
};

class Session {
  public:
    Session(Exchange& exchange, Peer& peer);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /// Handles one frame payload from the client; the first is the version text of the
    /// handshake (sent after the `API\0` prefix, which the connection checks).
    void on_frame(std::string_view payload);

    int server_version() const { return sv_; }
    int client_id() const { return client_id_; }
    bool wants_positions() const { return positions_subscribed_; }
    const std::map<int, std::string>& pnl_subscriptions() const { return pnl_subscriptions_; }
    /// Sends every market-data request the next step of its walk.
    void send_quote_steps();

    /// Sends one message payload to the client.
    void send(std::string payload) { peer_.send(std::move(payload)); }
    /// Sends an error or notice at this session's version.
    void send_error(int id, int code, std::string_view text);

  private:
    /// The book's contract an order or market-data request names: by conId when it gives one,
    /// else a stock by symbol and currency; nothing when the book has none.
    const Contract* find_contract(std::int64_t con_id, std::string_view sec_type,
                                  std::string_view symbol, std::string_view currency) const;

    enum class Phase { Version, StartApi, Ready, Closed };

    void on_version(std::string_view text);
    void on_start_api(std::string_view payload);
    void on_request(std::string_view payload);

    void send_open_orders(bool all);
    void send_positions();
    void send_account_summary(int req_id, std::string_view tags);
    void send_contract_details(int req_id, int con_id, std::string_view symbol,
                               std::string_view sec_type, std::string_view exchange,
                               std::string_view currency);
    void send_matching_symbols(int req_id, std::string_view pattern);
    void on_place_order(std::string_view payload);
    void on_cancel_order(std::string_view payload);
    void on_pnl_request(int req_id, std::string account);
    void on_market_data_request(std::string_view payload);
    /// Bid, ask and last with their sizes, and the last trade's time.
    void send_quote(int req_id, const QuoteWalk::Quote& quote, bool delayed);
    void close();

    Exchange& exchange_;
    Peer& peer_;
    Phase phase_ = Phase::Version;
    int sv_ = 0;
    int client_id_ = -1;
    bool positions_subscribed_ = false;
    std::map<int, std::string> pnl_subscriptions_;
    struct MarketDataLine {
        QuoteWalk walk;
        bool delayed = false;
    };
    std::map<int, MarketDataLine> market_data_;
    int market_data_type_ = 1;  ///< live until the client asks for another kind
};

}  // namespace sim::tws
