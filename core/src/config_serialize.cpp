/*
 * Produces the TOML text of a `Config` line by line, in a fixed key order. `serialize_config`
 * first checks the one integer that may be too large for TOML, then feeds a `Writer` whose `line`
 * overloads pick the format from the value's type. The broker's user name and password are not
 * written, so a file replaced with this text no longer holds them.
 */
#include "config_serialize.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

namespace quenda {
namespace {

/// The shortest text that reads back as `value`, always in TOML's float form ("1.0", "inf").
std::string toml_real(double value) {
    // `to_chars` would spell these without a point or an exponent, and the test below would turn
    // "inf" into "inf.0".
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buffer[64];
    const auto end = std::to_chars(std::begin(buffer), std::end(buffer), value).ptr;
    std::string text(buffer, end);
    // 2.0 comes out as "2" and needs the suffix to stay a float; "0.05" and "1e+20" are already in
    // float form.
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

/// Writes `key = value` lines: texts with toml++'s quoting and escaping, reals in their
/// shortest round-trip form (the packaged toml++ prints seventeen digits).
class Writer {
  public:
    template <typename T>
    void line(std::string_view key, const T& value) {
        out_ << key << " = " << toml::toml_formatter{toml::value<T>(value)} << '\n';
    }

    void line(std::string_view key, double value) {
        out_ << key << " = " << toml_real(value) << '\n';
    }

    // TOML has no null, so an empty optional writes no line and reads back as absent. An optional
    // double goes on to the `double` overload.
    template <typename T>
    void line(std::string_view key, const std::optional<T>& value) {
        if (value) {
            line(key, *value);
        }
    }

    void raw(std::string_view text) { out_ << text; }

    std::string text() const { return out_.str(); }

  private:
    std::ostringstream out_;
};

// The spellings must match those `read_broker_type` accepts.
std::string broker_type_text(BrokerType type) {
    return type == BrokerType::Ibkr ? "ibkr" : "dxtrade";
}

}  // namespace

tl::expected<std::string, std::string> serialize_config(const Config& config) {
    if (config.tui.refresh_ms >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return tl::unexpected(fmt::format("refresh_ms {} is beyond the range of a TOML integer",
                                          config.tui.refresh_ms));
    }
    Writer out;
    // Root keys come before the first table header.
    out.line("theme", config.theme);
    // An absent key would bring back the list `Config` starts with on the next load. The loop at
    // the end writes nothing for an empty list, so the key is not defined twice.
    if (config.hotkeys.empty()) {
        out.raw("hotkeys = []\n");
    }
    if (config.theme || config.hotkeys.empty()) {
        out.raw("\n");
    }

    out.raw("[broker]\n");
    out.line("broker_type", broker_type_text(config.broker.broker_type));
    out.line("base_url", config.broker.base_url);
    out.line("gateway_address", config.broker.gateway_address);
    if (config.broker.client_id) {
        out.line("client_id", std::int64_t{*config.broker.client_id});
    }

    out.raw("\n[account]\n");
    out.line("id", config.account.id);
    out.line("allow_live", config.account.allow_live);

    out.raw("\n[tui]\n");
    out.line("refresh_ms", static_cast<std::int64_t>(config.tui.refresh_ms));
    out.line("debug_log", config.tui.debug_log);

    for (const auto& binding : config.hotkeys) {
        out.raw("\n[[hotkeys]]\n");
        out.line("key", binding.key);
        out.line("action", binding.action);
        out.line("quantity", binding.quantity);
        out.line("price_offset", binding.price_offset);
    }
    return out.text();
}

}  // namespace quenda
