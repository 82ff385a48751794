#pragma once

#include <memory>

#include "dxtrade/http.hpp"
#include "quenda/error.hpp"

namespace quenda::dxtrade {

/// The desktop Chrome user agent sent with every request.
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/133.0.0.0 Safari/537.36";

/// The HTTP client of one DXtrade session, over libcurl. Safe to use from several threads at
/// once: every request borrows an easy handle of its own, idle handles keep their connections
/// open for the next request, and all share one DNS cache and TLS session cache. Connect time-out
/// 30 s, overall time-out `limits::kHttpRequest`, at most five redirects, TCP_NODELAY, no proxy
/// (proxy environment variables are ignored), certificates verified against the system store,
/// gzip bodies decoded and capped at `limits::kResponseBodyBytes` decoded bytes.
class HttpAgent {
  public:
    HttpAgent();
    ~HttpAgent();
    HttpAgent(const HttpAgent&) = delete;
    HttpAgent& operator=(const HttpAgent&) = delete;

    /// Sends `request` and returns the final response, whatever its status. A transport failure
    /// (connection, TLS, time-out or headers too large before the headers ended, too many
    /// redirects), a body past the cap or an unsafe URL or header value gives `Error::Http`; a body
    /// that fails after the headers arrived is kept in `body_error`.
    Result<HttpResponse> send(const HttpRequest& request) const;

  private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

}  // namespace quenda::dxtrade
