#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace quenda {

/// The one failure value of the core library. Display texts are part of the tool's output.
class Error {
  public:
    /// Variants in their fixed order.
    enum class Kind { Config, Login, Http, WebSocket, Json, Io, LiveAccountGuard };

    static Error config(std::string message) { return {Kind::Config, std::move(message)}; }
    static Error login(std::string message) { return {Kind::Login, std::move(message)}; }
    static Error http(std::string message) { return {Kind::Http, std::move(message)}; }
    /// An HTTP response with status 400 or above: "HTTP {status} from {url}: {body}".
    static Error http_status(long status, std::string_view url, std::string_view body);
    static Error websocket(std::string message) { return {Kind::WebSocket, std::move(message)}; }
    /// `message` is the JSON reader's own text.
    static Error json(std::string message) { return {Kind::Json, std::move(message)}; }
    /// `message` is the system's text; `timed_out` marks the "timed out" kind of I/O error.
    static Error io(std::string message, bool timed_out = false);
    /// The system's message of `code`; timed out when `code` is `std::errc::timed_out`.
    static Error io(const std::error_code& code);
    static Error live_account_guard(std::string account, std::optional<bool> paper_money);

    /// The shared default of the short-locate operations.
    static Error short_locate_not_supported() { return http("Short locate not supported"); }

    Kind kind() const { return kind_; }
    /// The payload text (for `LiveAccountGuard`: the account).
    const std::string& message() const { return message_; }
    bool timed_out() const { return timed_out_; }
    std::optional<bool> paper_money() const { return paper_money_; }

    /// The display text, e.g. "config error: Cannot determine home directory".
    std::string display() const;

    bool operator==(const Error&) const = default;

  private:
    Error(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
    bool timed_out_ = false;
    std::optional<bool> paper_money_;
};

/// Some(true), Some(false) or None: the developer form of an optional flag.
std::string debug_form(std::optional<bool> value);

template <typename T>
using Result = tl::expected<T, Error>;

/// Shorthand for returning a failure from a function whose result is `Result<T>`.
inline tl::unexpected<Error> fail(Error error) {
    return tl::unexpected<Error>(std::move(error));
}

}  // namespace quenda
