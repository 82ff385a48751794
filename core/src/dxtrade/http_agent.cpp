#include "dxtrade/http_agent.hpp"

#include <array>
#include <chrono>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "dxtrade/curl_library.hpp"
#include "quenda/limits.hpp"

namespace quenda::dxtrade {
namespace {

constexpr long kConnectTimeoutMs = 30'000;
constexpr auto kRequestTimeoutMs =
    std::chrono::duration_cast<std::chrono::milliseconds>(limits::kHttpRequest).count();
constexpr long kMaxRedirects = 5;
constexpr long kMaxIdleConnections = 100;
// Idle easy handles kept between requests, each with its own idle connections.
constexpr std::size_t kMaxIdleHandles = 8;

/// libcurl's functions; only for code that runs once an agent has found libcurl loaded.
const CurlLibrary& curl() {
    return *curl_library();
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
using CurlHeaders = std::unique_ptr<curl_slist, SlistDeleter>;

/// Appends one header line; false, with the list unchanged, when curl cannot allocate.
bool append_header(CurlHeaders& headers, const char* line) {
    curl_slist* appended = curl().slist_append(headers.get(), line);
    if (appended == nullptr) {
        return false;
    }
    // `appended` heads the same list: hand it over without freeing it.
    static_cast<void>(headers.release());
    headers.reset(appended);
    return true;
}

/// What the callbacks of one request fill in.
struct Transfer {
    HttpResponse& response;
    /// The blank line after the final response's headers has arrived.
    bool headers_done = false;
    /// The decoded body passed `limits::kResponseBodyBytes`; the transfer was stopped there.
    bool body_too_large = false;
};

// Counts decoded bytes (inflated ones for a gzip body), so the cap holds whatever the peer's
// compression ratio; returning less than was given makes libcurl stop the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (bytes > limits::kResponseBodyBytes - transfer.response.body.size()) {
        transfer.body_too_large = true;
        return 0;
    }
    transfer.response.body.append(data, bytes);
    return bytes;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i])) {
            return false;
        }
    }
    return true;
}

std::string_view trim_line(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                             text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Collects the Set-Cookie values of the final response: a new status line (after a redirect or
// an interim 1xx answer) starts the list afresh. Notes the blank line that ends the headers.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    auto& cookies = transfer.response.set_cookies;
    const std::string_view line(data, size * count);
    if (starts_with_ignoring_case(line, "HTTP/")) {
        cookies.clear();
        transfer.headers_done = false;
    } else if (starts_with_ignoring_case(line, "set-cookie:")) {
        cookies.emplace_back(trim_line(line.substr(11)));
    } else if (trim_line(line).empty()) {
        transfer.headers_done = true;
    }
    return size * count;
}

// A failure once the headers are complete concerns the body, not the transport; one while the
// headers still arrive (too large, cut off, timed out) fails the request itself.
bool is_body_failure(CURLcode code) {
    return code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR ||
           code == CURLE_OPERATION_TIMEDOUT || code == CURLE_BAD_CONTENT_ENCODING;
}

}  // namespace

// libcurl's shared connection cache is not safe between concurrent threads, so idle
// connections stay with the easy handle that opened them: a request borrows an idle handle (the
// most recently returned first) and returns it reset, its connections still open. DNS and TLS
// session caches are shared under locks.
struct HttpAgent::Shared {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::mutex idle_mutex;
    std::vector<CURL*> idle;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks.at(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Shared*>(user)->locks.at(data).unlock();
    }

    /// An idle handle, or a new one (null when libcurl cannot make one).
    CURL* borrow() {
        {
            std::lock_guard lock(idle_mutex);
            if (!idle.empty()) {
                CURL* easy = idle.back();
                idle.pop_back();
                return easy;
            }
        }
        return curl().easy_init();
    }

    /// Takes `easy` back with its options cleared, so it keeps no pointer into a finished request.
    void give_back(CURL* easy) {
        curl().easy_reset(easy);
        {
            std::lock_guard lock(idle_mutex);
            if (idle.size() < kMaxIdleHandles) {
                idle.push_back(easy);
                return;
            }
        }
        curl().easy_cleanup(easy);
    }

    /// A borrowed handle, given back when the request ends, whichever way.
    class Lease {
      public:
        explicit Lease(Shared& shared) : shared_(shared), easy_(shared.borrow()) {}
        ~Lease() {
            if (easy_ != nullptr) {
                shared_.give_back(easy_);
            }
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        CURL* get() const { return easy_; }

      private:
        Shared& shared_;
        CURL* easy_;
    };
};

HttpAgent::HttpAgent() : shared_(std::make_unique<Shared>()) {
    const auto& loaded = curl_library();
    if (!loaded) {
        return;  // every request says why
    }
    const CurlLibrary& libcurl = *loaded;
    shared_->share = libcurl.share_init();
    libcurl.share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    libcurl.share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    libcurl.share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
    libcurl.share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    libcurl.share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpAgent::~HttpAgent() {
    if (!curl_library()) {
        return;
    }
    for (CURL* easy : shared_->idle) {
        curl().easy_cleanup(easy);
    }
    curl().share_cleanup(shared_->share);
}

Result<HttpResponse> HttpAgent::send(const HttpRequest& request) const {
    if (auto checked = check_request(request); !checked) {
        return fail(checked.error());
    }
    const auto& loaded = curl_library();
    if (!loaded) {
        return fail(Error::http(loaded.error()));
    }
    const CurlLibrary& libcurl = *loaded;
    const Shared::Lease easy(*shared_);
    if (easy.get() == nullptr) {
        return fail(Error::http("Failed to create an HTTP request handle"));
    }
    CURL* h = easy.get();

    CurlHeaders headers;
    for (const auto& [name, value] : request.headers) {
        // "Name;" is curl's way of sending a header with an empty value.
        const std::string line =
            value.empty() ? fmt::format("{};", name) : fmt::format("{}: {}", name, value);
        if (!append_header(headers, line.c_str())) {
            return fail(Error::http("Failed to build the request headers"));
        }
    }
    // No "Expect: 100-continue" round trip for larger bodies.
    if (!append_header(headers, "Expect:")) {
        return fail(Error::http("Failed to build the request headers"));
    }

    HttpResponse response;
    Transfer transfer{response};
    std::array<char, CURL_ERROR_SIZE> error_text{};
    libcurl.easy_setopt(h, CURLOPT_SHARE, shared_->share);
    libcurl.easy_setopt(h, CURLOPT_URL, request.url.c_str());
    libcurl.easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    libcurl.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    libcurl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    libcurl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    libcurl.easy_setopt(h, CURLOPT_TIMEOUT_MS, long{kRequestTimeoutMs});
    libcurl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    libcurl.easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    libcurl.easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    libcurl.easy_setopt(h, CURLOPT_MAXCONNECTS, kMaxIdleConnections);
    // An empty proxy disables proxies altogether, those named by the environment included.
    libcurl.easy_setopt(h, CURLOPT_PROXY, "");
    libcurl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    libcurl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Decode what curl supports (gzip at least); the header sets announce their own encodings.
    libcurl.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    libcurl.easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());
    libcurl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    libcurl.easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    libcurl.easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    libcurl.easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    switch (request.method) {
        case Method::Get:
            libcurl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
            break;
        case Method::Post:
        case Method::Put:
        case Method::Delete:
            if (request.method != Method::Delete || !request.body.empty()) {
                libcurl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                                    static_cast<curl_off_t>(request.body.size()));
                libcurl.easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
            }
            if (request.method == Method::Put) {
                libcurl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
            } else if (request.method == Method::Delete) {
                libcurl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
            }
            break;
    }

    const CURLcode code = libcurl.easy_perform(h);
    libcurl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    const char* final_url = nullptr;
    libcurl.easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &final_url);
    response.final_url = final_url != nullptr ? final_url : request.url;

    if (transfer.body_too_large) {
        return fail(Error::http(fmt::format("Response from {} is larger than {} MiB",
                                            response.final_url, limits::kResponseBodyBytes >> 20)));
    }
    if (code != CURLE_OK) {
        const std::string text =
            error_text[0] != '\0' ? std::string(error_text.data()) : libcurl.easy_strerror(code);
        if (transfer.headers_done && is_body_failure(code)) {
            response.body.clear();
            response.body_error = Error::io(text, code == CURLE_OPERATION_TIMEDOUT);
            return response;
        }
        return fail(Error::http(text));
    }
    return response;
}

}  // namespace quenda::dxtrade
