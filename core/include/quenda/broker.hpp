#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "quenda/channel.hpp"
#include "quenda/error.hpp"
#include "quenda/types.hpp"

namespace quenda {

// Pushed updates. The order of the alternatives in `BrokerEvent` is significant: its index is the
// variant's number that diagnostics print.
namespace event {

struct Accounts {
    std::vector<Account> accounts;
    std::optional<Account> current;
    bool operator==(const Accounts&) const = default;
};
struct AccountSwitched {
    std::string accountId;
    bool operator==(const AccountSwitched&) const = default;
};
struct AccountMetrics {
    quenda::AccountMetrics metrics;
    std::string accountId;  ///< empty when the source named no account
    bool operator==(const AccountMetrics&) const = default;
};
/// The complete order list of one account (empty `accountId` = unspecified).
struct Orders {
    std::string accountId;
    std::vector<Order> orders;
    bool operator==(const Orders&) const = default;
};
/// The complete position list of one account (empty `accountId` = unspecified).
struct Positions {
    std::string accountId;
    std::vector<Position> positions;
    bool operator==(const Positions&) const = default;
};
struct Instruments {
    std::vector<Instrument> instruments;
    bool operator==(const Instruments&) const = default;
};
struct PriceUpdate {
    PriceQuote quote;
    bool operator==(const PriceUpdate&) const = default;
};
struct ShortLocateDestinations {
    std::vector<std::string> destinations;
    bool operator==(const ShortLocateDestinations&) const = default;
};
struct ShortLocateUpdate {
    ShortLocateRequest request;
    bool operator==(const ShortLocateUpdate&) const = default;
};
/// A stream read timed out without data; carries nothing.
struct Tick {
    bool operator==(const Tick&) const = default;
};

}  // namespace event

using BrokerEvent =
    std::variant<event::Accounts, event::AccountSwitched, event::AccountMetrics, event::Orders,
                 event::Positions, event::Instruments, event::PriceUpdate,
                 event::ShortLocateDestinations, event::ShortLocateUpdate, event::Tick>;

/// Request/response operations of one broker session, shared between the caller and the
/// backend's threads and callable from any thread.
class BrokerHandle {
  public:
    virtual ~BrokerHandle() = default;

    virtual Result<std::string> place_order(const std::string& symbol, const std::string& side,
                                            double quantity, const std::string& order_type,
                                            std::optional<double> limit_price,
                                            const std::string& time_in_force,
                                            const std::optional<std::string>& position_effect,
                                            const std::optional<std::string>& instrument_id) = 0;
    virtual Result<std::string> cancel_order(const std::string& account_id,
                                             const std::string& order_id) = 0;
    virtual Result<std::string> close_position(const std::string& position_code,
                                               const std::string& symbol) = 0;
    virtual Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) = 0;
    virtual Result<Instrument> get_instrument_info(const std::string& symbol) = 0;
    virtual Result<void> switch_account(const std::string& account_id) = 0;
    virtual Result<void> subscribe_quotes(const std::vector<std::string>& symbols);
    virtual Result<std::vector<Position>> get_positions();
    virtual Result<std::vector<Order>> get_orders();
    virtual const char* broker_name() const = 0;
    virtual Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms);
    virtual Result<void> request_short_locate(const std::string& symbol, std::int64_t quantity);
    virtual Result<void> accept_short_locate(const std::string& locate_id);
    virtual Result<void> decline_short_locate(const std::string& locate_id);
    virtual void disconnect();
};

/// What `BrokerStreamer::start` hands back: the event receiver and the backend's main background
/// thread, which the caller joins or detaches.
struct EventStream {
    Receiver<BrokerEvent> events;
    std::thread thread;
};

/// Starts the background event streams of a session; `start` consumes the streamer.
class BrokerStreamer {
  public:
    virtual ~BrokerStreamer() = default;
    virtual Result<EventStream> start() && = 0;
};

}  // namespace quenda
