#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "dxtrade/auth.hpp"
#include "dxtrade/http_agent.hpp"
#include "quenda/broker.hpp"

namespace quenda::dxtrade {

/// One logged-in DXtrade web session, shared by the caller and the backend's threads. Only the
/// cookie jar and the account id change after connect; each has its own lock, never held
/// together.
class DxTradeHandle final : public BrokerHandle {
  public:
    DxTradeHandle(std::unique_ptr<HttpAgent> agent, std::string base_url, std::string csrf_token,
                  std::string tracking_id, CookieJar cookies,
                  std::optional<std::string> account_id);

    /// The 16 headers of an API request, built under the cookie lock.
    HeaderList auth_headers() const;

    std::optional<std::string> account_id() const;
    const std::string& base_url() const { return base_url_; }
    const std::string& tracking_id() const { return tracking_id_; }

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
    /// Switches the server session; the cookie lock is held for the whole request. An error
    /// status fails with `Error::Http` and keeps the account id (the answer's cookies are kept).
    Result<void> switch_account(const std::string& account_id) override;
    /// Never fails; failures of either request are debug lines.
    Result<void> subscribe_quotes(const std::vector<std::string>& symbols) override;
    const char* broker_name() const override { return "dxtrade"; }
    /// Never fails; the replay arrives on the push channel.
    Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) override;
    Result<void> request_short_locate(const std::string& symbol, std::int64_t quantity) override;
    Result<void> accept_short_locate(const std::string& locate_id) override;
    Result<void> decline_short_locate(const std::string& locate_id) override;

  private:
    /// Builds `auth_headers` when called.
    std::function<HeaderList()> headers() const;

    std::unique_ptr<HttpAgent> agent_;
    std::string base_url_;
    std::string csrf_token_;
    std::string tracking_id_;
    mutable std::mutex cookies_mutex_;
    CookieJar cookies_;
    mutable std::mutex account_mutex_;
    std::optional<std::string> account_id_;
};

}  // namespace quenda::dxtrade
