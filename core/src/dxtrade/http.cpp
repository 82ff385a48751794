/*
 * Checks requests before they are sent and turns finished responses into text, JSON or an `Error`.
 * The functions keep no state. A body's read error is looked at before its content, because a
 * response may carry a good status and still lack its body.
 */
#include "dxtrade/http.hpp"

#include <fmt/format.h>

#include "json_kinds.hpp"
#include "peer_text.hpp"
#include "utf8.hpp"

namespace quenda::dxtrade {

// Works byte by byte, so a multi-byte UTF-8 character gives one escape per byte: "é" (C3 A9)
// becomes "%C3%A9", and a space "%20", not "+".
std::string encode_query_component(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            out.push_back(c);
        } else {
            out.push_back('%');
            // The high half comes first: '/' is 0x2F, so indexes 2 and 15 give "%2F". A negative
            // `char` would index outside the table, hence the unsigned `byte`.
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

bool is_safe_header_value(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Compared unsigned, so bytes from 0x80 up pass instead of counting as negative.
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

bool is_safe_url(std::string_view url) {
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            return false;
        }
    }
    // The loop accepts empty text, so that case is refused here.
    return !url.empty();
}

Result<void> check_request(const HttpRequest& request) {
    if (!is_safe_url(request.url)) {
        return fail(
            Error::http("Invalid request URL: empty, or holds a space or control character"));
    }
    for (const auto& [name, value] : request.headers) {
        if (!is_safe_header_value(value)) {
            return fail(Error::http(
                fmt::format("Invalid value for header {}: holds a control character", name)));
        }
    }
    return {};
}

Error status_error(const HttpResponse& response) {
    // A body that cannot be read as text counts as empty.
    const bool readable = !response.body_error && is_valid_utf8(response.body);
    return Error::http(fmt::format("HTTP {} from {}: {}", response.status, response.final_url,
                                   readable ? cut_peer_text(response.body) : std::string()));
}

Result<HttpResponse> expect_success(Result<HttpResponse> response) {
    // The result is tested first, so a failed one is never dereferenced and passes through
    // unchanged. Status 399 passes, 400 fails.
    if (response && response->status >= 400) {
        return fail(status_error(*response));
    }
    return response;
}

Result<std::string> read_text(const HttpResponse& response) {
    // Must come first: the agent clears the body when it sets this error, and an empty body is
    // valid UTF-8 that would pass for a complete answer.
    if (response.body_error) {
        return fail(*response.body_error);
    }
    if (!is_valid_utf8(response.body)) {
        return fail(Error::io("stream did not contain valid UTF-8"));
    }
    return response.body;
}

Result<nlohmann::json> read_json(const HttpResponse& response) {
    if (response.body_error) {
        return fail(*response.body_error);
    }
    // Scans the raw text before parsing, so no document beyond the depth limit is ever built.
    if (!json_kinds::nesting_within(response.body, json_kinds::kMaxDepth)) {
        return fail(Error::io(fmt::format("Failed to read JSON: nested deeper than {} levels",
                                          json_kinds::kMaxDepth)));
    }
    try {
        // An empty body or invalid UTF-8 makes the parser throw, so both end as `Error::Io` below
        // without a check of their own.
        return nlohmann::json::parse(response.body);
    } catch (const nlohmann::json::exception& e) {
        return fail(Error::io(fmt::format("Failed to read JSON: {}", e.what())));
    }
}

}  // namespace quenda::dxtrade
