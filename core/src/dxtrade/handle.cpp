#include "dxtrade/handle.hpp"

namespace quenda::dxtrade {
namespace {

Error not_yet(const char* operation) {
    return Error::http(std::string("Not available yet on DXtrade: ") + operation);
}

}  // namespace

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
    std::lock_guard lock(cookies_mutex_);
    return api_headers(base_url_, csrf_token_, tracking_id_, cookies_.to_header_string());
}

std::optional<std::string> DxTradeHandle::account_id() const {
    std::lock_guard lock(account_mutex_);
    return account_id_;
}

Result<void> DxTradeHandle::switch_account(const std::string& account_id) {
    {
        std::lock_guard lock(cookies_mutex_);
        auto switched = auth::switch_account(*agent_, base_url_, csrf_token_, account_id, cookies_);
        if (!switched) {
            return switched;
        }
    }
    std::lock_guard lock(account_mutex_);
    account_id_ = account_id;
    return {};
}

Result<std::string> DxTradeHandle::place_order(const std::string&, const std::string&, double,
                                               const std::string&, std::optional<double>,
                                               const std::string&,
                                               const std::optional<std::string>&,
                                               const std::optional<std::string>&) {
    return fail(not_yet("place_order"));
}

Result<std::string> DxTradeHandle::cancel_order(const std::string&, const std::string&) {
    return fail(not_yet("cancel_order"));
}

Result<std::string> DxTradeHandle::close_position(const std::string&, const std::string&) {
    return fail(not_yet("close_position"));
}

Result<std::vector<SymbolSuggest>> DxTradeHandle::search_symbol(const std::string&) {
    return fail(not_yet("search_symbol"));
}

Result<Instrument> DxTradeHandle::get_instrument_info(const std::string&) {
    return fail(not_yet("get_instrument_info"));
}

}  // namespace quenda::dxtrade
