#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "ibkr/quotes.hpp"
#include "quenda/broker.hpp"
#include "tws/client.hpp"

namespace quenda::ibkr {

/// The Interactive Brokers session handle. The client and the current account id are each
/// behind their own lock, held only to copy or replace them, never across a request to TWS.
class IbkrHandle final : public BrokerHandle {
  public:
    IbkrHandle(std::shared_ptr<std::atomic<bool>> shutdown, std::shared_ptr<tws::Client> client,
               std::string account_id);

    /// A new reference to the client, or "IBKR client disconnected" after `disconnect`.
    Result<std::shared_ptr<tws::Client>> client() const;
    /// A copy of the current account id.
    std::string account_id() const;
    /// The flag `disconnect` sets, shared with the stream threads.
    const std::shared_ptr<std::atomic<bool>>& shutdown_flag() const { return shutdown_; }
    /// The quote subscriptions, which the streamer connects to the event channel.
    QuoteFeed& quotes() const { return *quotes_; }

    Result<std::string> place_order(const std::string& symbol, const std::string& side,
                                    double quantity, const std::string& order_type,
                                    std::optional<double> limit_price,
                                    const std::string& time_in_force,
                                    const std::optional<std::string>& position_effect,
                                    const std::optional<std::string>& instrument_id) override;
    Result<std::string> cancel_order(const std::string& account_id,
                                     const std::string& order_id) override;
    Result<std::string> close_position(const std::string& position_code,
                                       const std::string& symbol) override;
    Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) override;
    Result<Instrument> get_instrument_info(const std::string& symbol) override;
    Result<void> switch_account(const std::string& account_id) override;
    /// One TWS market-data request per symbol not subscribed yet; its prices arrive as
    /// `PriceUpdate` events once the streamer has started.
    Result<void> subscribe_quotes(const std::vector<std::string>& symbols) override;
    Result<std::vector<Position>> get_positions() override;
    Result<std::vector<Order>> get_orders() override;
    const char* broker_name() const override { return "ibkr"; }
    /// Cancels the quote subscriptions, sets the shutdown flag and drops the handle's client
    /// reference; the connection closes once no operation in progress holds it any more, which
    /// ends the subscriptions.
    void disconnect() override;

  private:
    std::shared_ptr<std::atomic<bool>> shutdown_;
    std::shared_ptr<QuoteFeed> quotes_;
    mutable std::mutex client_mutex_;
    std::shared_ptr<tws::Client> client_;
    mutable std::shared_mutex account_mutex_;
    std::string account_id_;
};

}  // namespace quenda::ibkr
