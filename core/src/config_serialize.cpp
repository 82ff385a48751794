#include "config_serialize.hpp"

#include <cstdint>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

namespace quenda {
namespace {

/// Writes `key = value` lines with toml++'s quoting, escaping and shortest round-trip reals.
class Writer {
  public:
    template <typename T>
    void line(std::string_view key, const T& value) {
        out_ << key << " = " << toml::toml_formatter{toml::value<T>(value)} << '\n';
    }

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

std::string broker_type_text(BrokerType type) {
    return type == BrokerType::Ibkr ? "ibkr" : "dxtrade";
}

}  // namespace

tl::expected<std::string, std::string> serialize_config(const Config& config) {
    if (config.tui.refresh_ms >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return tl::unexpected(
            fmt::format("refresh_ms {} is beyond the range of a TOML integer", config.tui.refresh_ms));
    }
    Writer out;
    // Root keys come before the first table header.
    out.line("theme", config.theme);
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
