/*
 * Builds the errors that carry more than a plain message and renders every kind as text. An error
 * stores its kind and the bare message, and display adds the prefix for that kind, so messages are
 * best written without one.
 */
#include "quenda/error.hpp"

#include <fmt/format.h>

namespace quenda {

Error Error::io(std::string message, bool timed_out) {
    Error error(Kind::Io, std::move(message));
    error.timed_out_ = timed_out;
    return error;
}

// Comparing with std::errc goes through the generic condition, so a platform's own time-out code
// matches if its category maps it there.
Error Error::io(const std::error_code& code) {
    return io(code.message(), code == std::errc::timed_out);
}

// The kind is Http, so display puts its prefix in front: "HTTP error: HTTP 500 from ...".
Error Error::http_status(long status, std::string_view url, std::string_view body) {
    return http(fmt::format("HTTP {} from {}: {}", status, url, body));
}

// The message holds just the account id; display builds the sentence around it.
Error Error::live_account_guard(std::string account, std::optional<bool> paper_money) {
    Error error(Kind::LiveAccountGuard, std::move(account));
    error.paper_money_ = paper_money;
    return error;
}

std::string debug_form(std::optional<bool> value) {
    if (!value) {
        return "None";
    }
    return *value ? "Some(true)" : "Some(false)";
}

std::string Error::display() const {
    switch (kind_) {
        case Kind::Config:
            return "config error: " + message_;
        case Kind::Login:
            return "login failed: " + message_;
        case Kind::Http:
            return "HTTP error: " + message_;
        case Kind::WebSocket:
            return "WebSocket error: " + message_;
        case Kind::Json:
            return "JSON error: " + message_;
        case Kind::Io:
            return "IO error: " + message_;
        case Kind::LiveAccountGuard:
            return fmt::format(
                "live account guard: account {} is not a paper account (paperMoney={}). Set "
                "allow_live = true to trade on live accounts.",
                message_, debug_form(paper_money_));
    }
    // Reached only if kind_ holds a value outside the cases above.
    return message_;
}

}  // namespace quenda
