/*
 * Builds the requests and browser-like headers for logging in to DXtrade and switching accounts,
 * and interprets the answers. Login carries cookies but no CSRF token; an account switch needs
 * both, so the token has to be extracted from a page first. The cookie jar is the state carried
 * between steps: responses are merged into it, and the next Cookie header is rendered from it.
 * Sending happens in `auth::send_switch` alone, through the caller's agent; the rest builds or
 * parses text.
 */
#include "dxtrade/auth.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "peer_text.hpp"
#include "quenda/diagnostics.hpp"
#include "quenda/limits.hpp"

namespace quenda::dxtrade {
namespace {

/// Collects serializer output and stops the serializer once it holds more than a line can show:
/// pretty-printing nested input grows with depth times size, so it is never written out whole.
class BoundedOutput final : public nlohmann::detail::output_adapter_protocol<char> {
  public:
    // Thrown to leave the serializer early; `pretty_for_line` catches it, so it goes no further.
    struct Full {};

    // Keeps only a reference, so the string must outlive the adapter.
    explicit BoundedOutput(std::string& out) : out_(out) {}
    void write_character(char c) override { write_characters(&c, 1); }
    void write_characters(const char* s, std::size_t length) override {
        out_.append(s, length);
        // The check follows the append, so the text may pass the limit by one chunk;
        // `pretty_for_line` cuts the excess.
        if (out_.size() > kMaxBytes) {
            throw Full{};
        }
    }

  private:
    // Enough bytes for the characters a line keeps, at four bytes a character.
    static constexpr std::size_t kMaxBytes = limits::kPeerTextChars * 4 + 4;
    std::string& out_;
};

/// `value` pretty-printed with two-space indent (invalid UTF-8 replaced), cut for one line.
std::string pretty_for_line(const nlohmann::json& value) {
    std::string out;
    // The library's internal serializer is used directly because the public `dump` builds the
    // whole string before returning, leaving no point at which to stop it. Being internal, these
    // types may change with a library upgrade.
    nlohmann::detail::serializer<nlohmann::json> serializer(
        std::make_shared<BoundedOutput>(out), ' ', nlohmann::json::error_handler_t::replace);
    try {
        serializer.dump(value, true, false, 2);
    } catch (const BoundedOutput::Full&) {
        // `out` holds more than the line shows.
    }
    return cut_peer_text(out);
}

constexpr std::string_view kBrands =
    R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";
constexpr std::string_view kPlatform = R"("Linux")";
constexpr std::string_view kPageAccept =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/"
    "*;q=0.8";
constexpr std::string_view kJson = "application/json; charset=UTF-8";
constexpr std::string_view kLanguage = "en-US,en;q=0.9";
constexpr std::string_view kEncodings = "gzip, deflate, br, zstd";

// Length in bytes of the Unicode white space character starting at `text[i]`, or 0.
std::size_t white_space_at(std::string_view text, std::size_t i) {
    const auto b = [&](std::size_t k) {
        return i + k < text.size() ? static_cast<std::uint8_t>(text[i + k]) : 0;
    };
    const std::uint8_t c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
        return 1;
    }
    if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) {
        return 2;
    }
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) {  // U+1680
        return 3;
    }
    if (c == 0xE2 && b(1) == 0x80 &&
        (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {  // U+2000..200A etc.
        return 3;
    }
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) {  // U+205F
        return 3;
    }
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) {  // U+3000
        return 3;
    }
    return 0;
}

std::string_view trim_unicode(std::string_view text) {
    while (const std::size_t n = white_space_at(text, 0)) {
        text.remove_prefix(n);
    }
    // The helper reads forward only, so each suffix of one to three bytes is tested, and a match
    // counts only if it spans exactly that suffix. For "a" followed by U+00A0 (bytes C2 A0), n = 1
    // sees a lone A0 and fails, n = 2 matches and removes both bytes. The outer loop repeats until
    // a pass removes nothing.
    for (bool trimmed = true; trimmed && !text.empty();) {
        trimmed = false;
        for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
            if (white_space_at(text, text.size() - n) == n) {
                text.remove_suffix(n);
                trimmed = true;
                break;
            }
        }
    }
    return text;
}

Header h(std::string_view name, std::string_view value) {
    return {name, std::string(value)};
}

}  // namespace

void CookieJar::merge_from_response(const HttpResponse& response) {
    for (const std::string& value : response.set_cookies) {
        merge_set_cookie(value);
    }
}

void CookieJar::merge_set_cookie(std::string_view set_cookie) {
    // Attributes such as Path or Expires follow the first ";" and are dropped; the jar keeps just
    // name and value. Without a ";" the whole text is the pair.
    const std::string_view pair = set_cookie.substr(0, set_cookie.find(';'));
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) {
        return;
    }
    // A later cookie of the same name replaces the earlier value. Only the first "=" splits, so
    // "a=b=c" stores "b=c" under "a".
    cookies_[std::string(trim_unicode(pair.substr(0, equals)))] =
        std::string(trim_unicode(pair.substr(equals + 1)));
}

std::string CookieJar::to_header_string() const {
    std::string out;
    for (const auto& [name, value] : cookies_) {
        if (!out.empty()) {
            out += "; ";
        }
        out += name;
        out += '=';
        out += value;
    }
    return out;
}

std::string trim_base_url(std::string_view base_url) {
    // Removes every trailing slash, since the request builders append paths starting with "/".
    // Input made only of slashes becomes empty.
    while (!base_url.empty() && base_url.back() == '/') {
        base_url.remove_suffix(1);
    }
    return std::string(base_url);
}

HeaderList navigation_headers() {
    return {h("Accept", kPageAccept),           h("Accept-Language", kLanguage),
            h("Accept-Encoding", kEncodings),   h("Sec-CH-UA", kBrands),
            h("Sec-CH-UA-Mobile", "?0"),        h("Sec-CH-UA-Platform", kPlatform),
            h("Sec-Fetch-Dest", "document"),    h("Sec-Fetch-Mode", "navigate"),
            h("Sec-Fetch-Site", "none"),        h("Sec-Fetch-User", "?1"),
            h("Upgrade-Insecure-Requests", "1")};
}

namespace {

// The API-style set; the optional members are left out when absent.
HeaderList xhr_headers(std::string_view base_url, const std::string* csrf_token,
                       const std::string* tracking_id, std::string cookie) {
    // A null pointer means absent: login passes neither, a switch passes the CSRF token, and API
    // calls pass both. An empty string behind a non-null pointer still sends its header.
    HeaderList list{h("Content-Type", kJson), h("Accept", "*/*"), h("Accept-Language", kLanguage),
                    h("Accept-Encoding", kEncodings), h("X-Requested-With", "XMLHttpRequest")};
    if (csrf_token != nullptr) {
        list.push_back(h("X-CSRF-Token", *csrf_token));
    }
    if (tracking_id != nullptr) {
        list.push_back(h("X-Atmosphere-tracking-id", *tracking_id));
    }
    list.push_back(h("Sec-CH-UA", kBrands));
    list.push_back(h("Sec-CH-UA-Mobile", "?0"));
    list.push_back(h("Sec-CH-UA-Platform", kPlatform));
    list.push_back(h("Sec-Fetch-Dest", "empty"));
    list.push_back(h("Sec-Fetch-Mode", "cors"));
    list.push_back(h("Sec-Fetch-Site", "same-origin"));
    list.push_back(h("Origin", base_url));
    // Origin takes the base as given while Referer adds the slash, so a base that already ends in
    // one would give a doubled slash here.
    list.push_back({"Referer", std::string(base_url) + "/"});
    // Added even when the jar is empty, in which case the header has an empty value.
    list.push_back({"Cookie", std::move(cookie)});
    return list;
}

}  // namespace

HeaderList login_headers(std::string_view base_url, std::string cookie) {
    return xhr_headers(base_url, nullptr, nullptr, std::move(cookie));
}

HeaderList switch_headers(std::string_view base_url, const std::string& csrf_token,
                          std::string cookie) {
    return xhr_headers(base_url, &csrf_token, nullptr, std::move(cookie));
}

HeaderList api_headers(std::string_view base_url, const std::string& csrf_token,
                       const std::string& tracking_id, std::string cookie) {
    return xhr_headers(base_url, &csrf_token, &tracking_id, std::move(cookie));
}

// Searches the page as plain text rather than parsing HTML: it finds the name marker, then the
// first `content` attribute after it, so the two must appear in that order. A page holding
// name="csrf" content="abc" gives abc. An empty result stands for a missing marker, attribute or
// closing quote as well as for an empty token, so callers cannot tell these apart.
std::string extract_csrf_token(std::string_view page) {
    const std::size_t name = page.find(R"(name="csrf")");
    if (name == std::string_view::npos) {
        return {};
    }
    constexpr std::string_view kContent = R"(content=")";
    const std::size_t content = page.find(kContent, name);
    if (content == std::string_view::npos) {
        return {};
    }
    const std::size_t start = content + kContent.size();
    const std::size_t end = page.find('"', start);
    if (end == std::string_view::npos) {
        return {};
    }
    return std::string(page.substr(start, end - start));
}

HttpRequest page_request(std::string_view base_url) {
    return {Method::Get, std::string(base_url), navigation_headers(), {}};
}

HttpRequest login_request(std::string_view base_url, std::string_view username,
                          std::string_view password, std::string cookie) {
    // nlohmann's objects keep their members sorted by name: password, then username.
    const nlohmann::json body = {{"password", password}, {"username", username}};
    // The replace handler turns invalid UTF-8 in the name or password into U+FFFD; the default
    // handler would throw instead.
    return {Method::Post, fmt::format("{}/api/auth/login", base_url),
            login_headers(base_url, std::move(cookie)),
            body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

HttpRequest switch_request(std::string_view base_url, std::string_view account_id,
                           const std::string& csrf_token, std::string cookie) {
    // The account travels in the query and the body stays empty. The id is encoded so that
    // characters such as "&" cannot alter the query.
    return {Method::Post,
            fmt::format("{}/api/accounts/switch?accountId={}", base_url,
                        encode_query_component(account_id)),
            switch_headers(base_url, csrf_token, std::move(cookie)),
            {}};
}

// Accepts only a `loginInfoTO` object whose `successful` is the boolean true; the text "true" or
// the number 1 does not match, because JSON values of different kinds compare unequal. Anything
// else, including a body that is no object, becomes a login error quoting the shortened answer.
Result<void> check_login_answer(const nlohmann::json& body) {
    if (body.is_object()) {
        const auto info = body.find("loginInfoTO");
        if (info != body.end() && info->is_object()) {
            const auto successful = info->find("successful");
            if (successful != info->end() && *successful == true) {
                return {};
            }
        }
    }
    return fail(Error::login(fmt::format("Login failed: {}", pretty_for_line(body))));
}

namespace auth {

Result<HttpResponse> send_switch(const HttpAgent& agent, std::string_view base_url,
                                 std::string_view csrf_token, std::string_view account_id,
                                 CookieJar& jar) {
    auto response = agent.send(
        switch_request(base_url, account_id, std::string(csrf_token), jar.to_header_string()));
    // Cookies are merged whatever the status, so even a refused switch can renew them. When no
    // response arrived, the jar stays unchanged.
    if (response) {
        jar.merge_from_response(*response);
    }
    return response;
}

// Has three outcomes: an error when no response arrived, false when the server answered with
// status 400 or above, and true for any lower status, redirects included. Callers must therefore
// check both the result and the flag inside it.
Result<bool> switch_account(const HttpAgent& agent, std::string_view base_url,
                            std::string_view csrf_token, std::string_view account_id,
                            CookieJar& jar) {
    auto response = send_switch(agent, base_url, csrf_token, account_id, jar);
    if (!response) {
        return fail(response.error());
    }
    if (response->status >= 400) {
        // The body serves only the log line, so a failure to read it becomes empty text and the
        // status is still reported.
        const std::string body = read_text(*response).value_or(std::string());
        diagnostic(fmt::format("[auth] switch_account got {} for account {}: {}", response->status,
                               account_id, cut_peer_text(body)));
        return false;
    }
    return true;
}

}  // namespace auth
}  // namespace quenda::dxtrade
