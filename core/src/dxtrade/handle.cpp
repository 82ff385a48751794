/*
 * Runs the broker calls of one session by passing the stored agent, base URL and session values to
 * the free functions in `operations`. Most calls hand over a callable instead of finished headers,
 * so the cookies are read under their lock whenever it is invoked. Only `switch_account` changes
 * state after construction, and it writes the account id only once the server has accepted the
 * switch.
 */
#include "dxtrade/handle.hpp"

#include "dxtrade/operations.hpp"

namespace quenda::dxtrade {
DxTradeHandle::DxTradeHandle(std::unique_ptr<HttpAgent> agent, std::string base_url,
                             std::string csrf_token, std::string tracking_id, CookieJar cookies,
                             std::optional<std::string> account_id)
    : agent_(std::move(agent)),
      base_url_(std::move(base_url)),
      csrf_token_(std::move(csrf_token)),
      tracking_id_(std::move(tracking_id)),
      cookies_(std::move(cookies)),
      account_id_(std::move(account_id)) {}

HeaderList DxTradeHandle::auth_headers() const {
    // The cookie text is made and the list filled before the lock is released, so the caller's
    // copy no longer depends on the jar.
    std::lock_guard lock(cookies_mutex_);
    return api_headers(base_url_, csrf_token_, tracking_id_, cookies_.to_header_string());
}

// Returns a copy, since a reference would be read outside the lock while `switch_account` may be
// writing.
std::optional<std::string> DxTradeHandle::account_id() const {
    std::lock_guard lock(account_mutex_);
    return account_id_;
}

Result<void> DxTradeHandle::switch_account(const std::string& account_id) {
    {
        // Held for the whole request: no other request may build its headers meanwhile.
        std::lock_guard lock(cookies_mutex_);
        // Takes the jar directly: calling `auth_headers()` here would lock the same non-recursive
        // mutex twice.
        auto answer = auth::send_switch(*agent_, base_url_, csrf_token_, account_id, cookies_);
        if (!answer) {
            return fail(answer.error());
        }
        // A refused switch leaves the session on its account; later orders must not name one
        // the server did not accept.
        if (answer->status >= 400) {
            return fail(status_error(*answer));
        }
    }
    // Reached only with a status below 400: after a 403 the old id stays, after a 200 the new one
    // is stored.
    std::lock_guard lock(account_mutex_);
    account_id_ = account_id;
    return {};
}

// The callable captures `this`, so it must not outlive the handle, nor be invoked while
// `cookies_mutex_` is held.
std::function<HeaderList()> DxTradeHandle::headers() const {
    return [this] { return auth_headers(); };
}

Result<std::string> DxTradeHandle::place_order(const std::string& symbol, const std::string& side,
                                               double quantity, const std::string& order_type,
                                               std::optional<double> limit_price,
                                               const std::string& time_in_force,
                                               const std::optional<std::string>& position_effect,
                                               const std::optional<std::string>& instrument_id) {
    // Copied once, so a switch during the request does not change the account passed with this
    // order. Without an account, empty text is passed.
    const std::string account = account_id().value_or(std::string());
    // The braces fill the order by position; `position_effect` and `instrument_id` share a type,
    // so swapping them would still compile.
    return operations::place_order(*agent_, base_url_, headers(), account, tracking_id_,
                                   {symbol, side, quantity, order_type, limit_price, time_in_force,
                                    position_effect, instrument_id});
}

Result<std::string> DxTradeHandle::cancel_order(const std::string& account_id,
                                                const std::string& order_id) {
    // `account_id` is the caller's parameter here, not the session's current account.
    return operations::cancel_order(*agent_, base_url_, headers(), account_id, order_id);
}

Result<std::string> DxTradeHandle::close_position(const std::string& position_code,
                                                  const std::string& symbol) {
    // Passes the optional itself, so no account stays distinct from an empty one.
    return operations::close_position(*agent_, base_url_, headers(), account_id(), position_code,
                                      symbol);
}

Result<std::vector<SymbolSuggest>> DxTradeHandle::search_symbol(const std::string& query) {
    return operations::search_symbol(*agent_, base_url_, headers(), query);
}

Result<Instrument> DxTradeHandle::get_instrument_info(const std::string& symbol) {
    return operations::get_instrument_info(*agent_, base_url_, headers(), symbol);
}

Result<void> DxTradeHandle::subscribe_quotes(const std::vector<std::string>& symbols) {
    // Success is returned regardless, so it does not prove that the server took the subscription.
    operations::subscribe_quotes(*agent_, base_url_, headers(), symbols);
    return {};
}

Result<void> DxTradeHandle::request_order_history(std::int64_t from_ms, std::int64_t to_ms) {
    return operations::request_order_history(*agent_, base_url_, headers(), from_ms, to_ms);
}

Result<void> DxTradeHandle::request_short_locate(const std::string& symbol, std::int64_t quantity) {
    return operations::request_short_locate(*agent_, base_url_, headers(),
                                            account_id().value_or(std::string()), symbol, quantity);
}

Result<void> DxTradeHandle::accept_short_locate(const std::string& locate_id) {
    // The account is read anew, so after a switch the locate id goes out with the new account.
    return operations::accept_short_locate(*agent_, base_url_, headers(),
                                           account_id().value_or(std::string()), locate_id);
}

Result<void> DxTradeHandle::decline_short_locate(const std::string& locate_id) {
    return operations::decline_short_locate(*agent_, base_url_, headers(),
                                            account_id().value_or(std::string()), locate_id);
}

}  // namespace quenda::dxtrade
