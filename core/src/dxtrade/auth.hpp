#pragma once

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "dxtrade/http.hpp"
#include "dxtrade/http_agent.hpp"
#include "quenda/error.hpp"

// The browser-like login of the DXtrade web platform: cookie jar, header sets, CSRF token, the
// login request and the account switch.

namespace quenda::dxtrade {

/// The session cookies, name to value. Attributes are not kept and no cookie is ever removed.
class CookieJar {
  public:
    /// Takes every Set-Cookie value of `response`: the text before the first ";" split at its
    /// first "=", both sides trimmed; a later value for a name replaces the earlier one.
    void merge_from_response(const HttpResponse& response);
    void merge_set_cookie(std::string_view set_cookie);

    /// The Cookie header value: "name=value" pairs joined by "; "; empty for an empty jar.
    std::string to_header_string() const;

    const std::map<std::string, std::string>& cookies() const { return cookies_; }

  private:
    std::map<std::string, std::string> cookies_;
};

/// The base URL with every trailing "/" removed.
std::string trim_base_url(std::string_view base_url);

/// The 11 headers of the page GET (a browser navigation).
HeaderList navigation_headers();
/// The 14 headers of the login POST.
HeaderList login_headers(std::string_view base_url, std::string cookie);
/// The 15 headers of the account switch POST.
HeaderList switch_headers(std::string_view base_url, const std::string& csrf_token,
                          std::string cookie);
/// The 16 headers every API request carries.
HeaderList api_headers(std::string_view base_url, const std::string& csrf_token,
                       const std::string& tracking_id, std::string cookie);

/// The content of the first `content="` at or after the first `name="csrf"` of the page, up to
/// the next double quote; empty when any part is missing.
std::string extract_csrf_token(std::string_view page);

HttpRequest page_request(std::string_view base_url);
/// POST "{base}/api/auth/login" with {"password":P,"username":U}.
HttpRequest login_request(std::string_view base_url, std::string_view username,
                          std::string_view password, std::string cookie);
/// POST "{base}/api/accounts/switch?accountId={}" with no body.
HttpRequest switch_request(std::string_view base_url, std::string_view account_id,
                           const std::string& csrf_token, std::string cookie);

/// Success when "/loginInfoTO/successful" is the JSON value true; otherwise `Error::Login`
/// "Login failed: {}" with the body pretty-printed.
Result<void> check_login_answer(const nlohmann::json& body);

namespace auth {

/// Sends the account switch and takes the cookies of its answer, whatever its status. Fails only
/// in transport.
Result<HttpResponse> send_switch(const HttpAgent& agent, std::string_view base_url,
                                 std::string_view csrf_token, std::string_view account_id,
                                 CookieJar& jar);

/// Asks the server to make `account_id` the session's account: true when it accepted, false when
/// it answered with an error status, which is also reported on standard error. Cookies of the
/// answer are taken either way. Fails only in transport.
Result<bool> switch_account(const HttpAgent& agent, std::string_view base_url,
                            std::string_view csrf_token, std::string_view account_id,
                            CookieJar& jar);

}  // namespace auth
}  // namespace quenda::dxtrade
