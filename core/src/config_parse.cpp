/*
 * Turns TOML text into a `Config` in three passes: a scan of the raw text looks for excessive
 * nesting, toml++ builds the document tree, and one reader per table copies values out of it. The
 * readers share a single optional error string through `Fields`; the first message stored stays,
 * later reads carry on with defaults, and the half-filled record is dropped at the end. Readers
 * hold pointers and references into the tree, so the root table has to outlive them.
 */
#include "config_parse.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "quenda/limits.hpp"

namespace quenda {
namespace {

std::string located(std::string message, const toml::source_region& where) {
    if (where.begin.line == 0) {
        return message;
    }
    return fmt::format("{} at line {}, column {}", message, where.begin.line, where.begin.column);
}

// Readers run on after a failure, so a later problem may be a mere consequence or a second fault;
// it must not replace the message already stored.
void keep_first(std::optional<std::string>& error, std::string message) {
    if (!error) {
        error = std::move(message);
    }
}

std::string_view type_name(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "an integer";
        case toml::node_type::floating_point:
            return "a float";
        case toml::node_type::boolean:
            return "a boolean";
        case toml::node_type::date:
            return "a date";
        case toml::node_type::time:
            return "a time";
        case toml::node_type::date_time:
            return "a date-time";
        case toml::node_type::array:
            return "an array";
        case toml::node_type::table:
            return "a table";
        case toml::node_type::none:
            break;
    }
    return "nothing";
}

/// Reads the members of one table. The first problem met is kept; later reads then return
/// defaults, and the caller discards the record.
class Fields {
  public:
    /// `name` is the table's dotted name in messages ("" for the document root).
    Fields(const toml::table& table, std::string name, std::optional<std::string>& error)
        : table_(table), name_(std::move(name)), error_(error) {}

    // An absent key and a wrong type both give nullopt; only the shared error tells them apart.
    // The string is copied, so it outlives the parsed tree.
    std::optional<std::string> optional_text(std::string_view key) {
        const toml::node* node = table_.get(key);
        if (node == nullptr) {
            return std::nullopt;
        }
        if (const auto* text = node->as_string()) {
            return text->get();
        }
        invalid_type(key, *node, "a string");
        return std::nullopt;
    }

    // Absence is tested first because `optional_text` does not report it; an empty result from the
    // call below then means either an empty string in the file, which is accepted, or a wrong type
    // already recorded.
    std::string text(std::string_view key) {
        if (table_.get(key) == nullptr) {
            missing(key);
            return {};
        }
        return optional_text(key).value_or(std::string());
    }

    /// Integers are accepted where a real is expected.
    std::optional<double> optional_real(std::string_view key) {
        const toml::node* node = table_.get(key);
        if (node == nullptr) {
            return std::nullopt;
        }
        if (const auto* real = node->as_floating_point()) {
            return real->get();
        }
        if (const auto* integer = node->as_integer()) {
            // `quantity = 1` thus reads as 1.0; integers beyond 2^53 may be rounded.
            return static_cast<double>(integer->get());
        }
        invalid_type(key, *node, "a float");
        return std::nullopt;
    }

    std::optional<bool> optional_boolean(std::string_view key) {
        const toml::node* node = table_.get(key);
        if (node == nullptr) {
            return std::nullopt;
        }
        if (const auto* flag = node->as_boolean()) {
            return flag->get();
        }
        invalid_type(key, *node, "a boolean");
        return std::nullopt;
    }

    /// `range` names the target type in the out-of-range message.
    template <typename Int>
    std::optional<Int> optional_integer(std::string_view key, std::string_view range) {
        const toml::node* node = table_.get(key);
        if (node == nullptr) {
            return std::nullopt;
        }
        const auto* integer = node->as_integer();
        if (integer == nullptr) {
            invalid_type(key, *node, "an integer");
            return std::nullopt;
        }
        // With a 32-bit target, 3000000000 fails here with "... out of range: 3000000000 is not a
        // signed 32-bit integer"; testing before the cast below keeps a wrapped value from getting
        // through.
        const std::int64_t value = integer->get();
        if (!fits<Int>(value)) {
            fail(located(fmt::format("`{}` out of range: {} is not {}", dotted(key), value, range),
                         node->source()));
            return std::nullopt;
        }
        return static_cast<Int>(value);
    }

    /// The sub-table `key`, or nullptr when it is absent or not a table (the latter is an error).
    const toml::table* optional_table(std::string_view key) {
        const toml::node* node = table_.get(key);
        if (node == nullptr) {
            return nullptr;
        }
        if (const auto* table = node->as_table()) {
            return table;
        }
        invalid_type(key, *node, "a table");
        return nullptr;
    }

    const toml::table* table(std::string_view key) {
        if (table_.get(key) == nullptr) {
            missing(key);
            return nullptr;
        }
        return optional_table(key);
    }

    // Only the array itself is checked; its elements may still be of any type, so the caller has
    // to test each one.
    const toml::array* optional_array(std::string_view key) {
        const toml::node* node = table_.get(key);
        if (node == nullptr) {
            return nullptr;
        }
        if (const auto* array = node->as_array()) {
            return array;
        }
        invalid_type(key, *node, "an array of tables");
        return nullptr;
    }

    std::string dotted(std::string_view key) const {
        return name_.empty() ? std::string(key) : fmt::format("{}.{}", name_, key);
    }

    void fail(std::string message) { keep_first(error_, std::move(message)); }

  private:
    // The signed test compares as 64-bit values. The other branch has no upper bound, so it holds
    // for 64-bit unsigned targets only; a narrower one would need its own limit.
    template <typename Int>
    static bool fits(std::int64_t value) {
        if constexpr (std::numeric_limits<Int>::is_signed) {
            return value >= std::numeric_limits<Int>::min() &&
                   value <= std::numeric_limits<Int>::max();
        } else {
            return value >= 0;  // every non-negative TOML integer fits 64 unsigned bits
        }
    }

    // An absent key has no node to point at, so the place given is that of the enclosing table; at
    // the root no place is given.
    void missing(std::string_view key) {
        if (name_.empty()) {
            fail(fmt::format("missing field `{}`", key));
        } else {
            fail(located(fmt::format("missing field `{}` in `{}`", key, name_), table_.source()));
        }
    }

    void invalid_type(std::string_view key, const toml::node& node, std::string_view expected) {
        fail(located(fmt::format("invalid type for `{}`: expected {}, found {}", dotted(key),
                                 expected, type_name(node)),
                     node.source()));
    }

    const toml::table& table_;
    std::string name_;
    std::optional<std::string>& error_;
};

// An absent key selects dxtrade, and so does a wrong type, whose error `optional_text` has already
// stored. Names are matched exactly, so "IBKR" is an unknown variant.
BrokerType read_broker_type(Fields& fields, const toml::table& table) {
    const auto text = fields.optional_text("broker_type");
    if (!text || *text == "dxtrade") {
        return BrokerType::DxTrade;
    }
    if (*text == "ibkr") {
        return BrokerType::Ibkr;
    }
    // `text` holds a value only if the key exists, so the pointer from `get` is not null here.
    fields.fail(located(fmt::format("unknown variant `{}`, expected `dxtrade` or `ibkr`", *text),
                        table.get("broker_type")->source()));
    return BrokerType::DxTrade;
}

BrokerConfig read_broker(const toml::table& table, std::optional<std::string>& error) {
    Fields fields(table, "broker", error);
    BrokerConfig broker;
    broker.broker_type = read_broker_type(fields, table);
    // The one required key of the table, whatever the broker type; the others may be absent.
    broker.base_url = fields.text("base_url");
    broker.gateway_address = fields.optional_text("gateway_address");
    broker.client_id =
        fields.optional_integer<std::int32_t>("client_id", "a signed 32-bit integer");
    broker.username = fields.optional_text("username");
    broker.password = fields.optional_text("password");
    return broker;
}

AccountConfig read_account(const toml::table& table, std::optional<std::string>& error) {
    Fields fields(table, "account", error);
    AccountConfig account;
    account.id = fields.optional_text("id");
    account.allow_live = fields.optional_boolean("allow_live").value_or(false);
    return account;
}

TuiConfig read_tui(const toml::table& table, std::optional<std::string>& error) {
    Fields fields(table, "tui", error);
    TuiConfig tui;
    // A missing key keeps the value `TuiConfig` starts with. Zero is accepted, a negative number
    // is out of range.
    tui.refresh_ms =
        fields.optional_integer<std::uint64_t>("refresh_ms", "an unsigned 64-bit integer")
            .value_or(tui.refresh_ms);
    tui.debug_log = fields.optional_text("debug_log");
    return tui;
}

// Keeps file order and does not look for repeated keys or unknown actions. Indexes in messages
// start at 0.
std::vector<HotkeyBinding> read_hotkeys(const toml::array& array,
                                        std::optional<std::string>& error) {
    std::vector<HotkeyBinding> hotkeys;
    for (std::size_t i = 0; i < array.size(); ++i) {
        const std::string name = fmt::format("hotkeys[{}]", i);
        const auto* table = array[i].as_table();
        if (table == nullptr) {
            keep_first(error,
                       located(fmt::format("invalid type for `{}`: expected a table, found {}",
                                           name, type_name(array[i])),
                               array[i].source()));
            continue;
        }
        Fields fields(*table, name, error);
        HotkeyBinding binding;
        binding.key = fields.text("key");
        binding.action = fields.text("action");
        binding.quantity = fields.optional_real("quantity");
        binding.price_offset = fields.optional_real("price_offset");
        hotkeys.push_back(std::move(binding));
    }
    return hotkeys;
}

// The reading order decides which problem is reported: a bad `[broker]` value wins over a bad
// `theme`, even though `theme` stands earlier in the file.
Config read_config(const toml::table& root, std::optional<std::string>& error) {
    Fields fields(root, "", error);
    Config config;
    if (const auto* broker = fields.table("broker")) {
        config.broker = read_broker(*broker, error);
    }
    if (const auto* account = fields.optional_table("account")) {
        config.account = read_account(*account, error);
    }
    if (const auto* tui = fields.optional_table("tui")) {
        config.tui = read_tui(*tui, error);
    }
    // An absent key leaves the list `Config` starts with, whereas `hotkeys = []` replaces it with
    // an empty one.
    if (const auto* hotkeys = fields.optional_array("hotkeys")) {
        config.hotkeys = read_hotkeys(*hotkeys, error);
    }
    config.theme = fields.optional_text("theme");
    return config;
}

/// Skips the string that starts at `text[at]` (a quote character) and returns the index of its
/// closing quote, or the end of the text; counts the new lines it passes in `line`.
std::size_t skip_string(std::string_view text, std::size_t at, std::size_t& line) {
    const char quote = text[at];
    const bool basic = quote == '"';
    const bool multiline = text.size() - at >= 3 && text[at + 1] == quote && text[at + 2] == quote;
    const std::string_view close = multiline ? text.substr(at, 3) : text.substr(at, 1);
    for (std::size_t i = at + close.size(); i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
        } else if (basic && text[i] == '\\') {
            // Steps over the escaped character, so `\"` does not end the string; literal strings
            // in single quotes have no escapes.
            ++i;
        } else if (text.substr(i, close.size()) == close) {
            // A multi-line string may end in up to two more quotes of its own.
            while (multiline && i + close.size() < text.size() && text[i + close.size()] == quote) {
                ++i;
            }
            // The index is that of the last closing quote, since the caller's loop moves on by
            // one.
            return i + close.size() - 1;
        }
    }
    return text.size();
}

/// Tables nested by table headers, dotted keys, inline tables and arrays may not be deeper than
/// `limits::kNestingDepth`: the parser and the tables' destructors recurse once per level. Checks
/// the text before parsing, outside strings and comments; on failure names the line.
tl::expected<void, std::string> check_nesting(std::string_view text) {
    std::size_t line = 1;
    std::size_t open = 0;           // "[" and "{" not yet closed, outside headers
    std::size_t chain = 0;          // dots of the key (or value) being read
    std::size_t header_levels = 0;  // segments of the last table header
    bool in_header = false;
    bool line_start = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        std::size_t depth = 0;
        switch (c) {
            case '\n':
                ++line;
                line_start = true;
                chain = 0;
                continue;
            case ' ':
            case '\t':
            case '\r':
                // Blanks leave `line_start` alone, so an indented header is still recognised.
                continue;
            case '#':
                // Stops one short of the new line, so that the loop's increment lands on it and it
                // is counted; without one, the scan ends.
                i = std::min(text.find('\n', i), text.size()) - 1;
                continue;
            case '"':
            case '\'':
                i = skip_string(text, i, line);
                break;
            case '[':
                // A `[` first on its line opens a header only while no bracket is open; inside a
                // multi-line array it is a nested array. `in_header` covers the second bracket of
                // `[[`.
                if (in_header || (line_start && open == 0)) {
                    in_header = true;
                } else {
                    depth = header_levels + ++open;
                }
                chain = 0;
                break;
            case '{':
                depth = header_levels + ++open;
                chain = 0;
                break;
            case ']':
                if (in_header) {
                    // In `[[a.b]]` the first `]` waits for the second; one dot then gives two
                    // header levels, which apply until the next header.
                    if (i + 1 >= text.size() || text[i + 1] != ']') {
                        header_levels = chain + 1;
                        in_header = false;
                    }
                    break;
                }
                [[fallthrough]];
            case '}':
                // A stray closing bracket must not wrap the unsigned count; it is left for the
                // parser to report.
                open -= open > 0 ? 1 : 0;
                chain = 0;
                break;
            case ',':
            case '=':
                chain = 0;
                break;
            case '.':
                ++chain;
                // Below `[a.b]`, the dot in `c.d` gives 2 + 0 + 1 + 1 = 4, one level per segment;
                // inside a header its own segments count alone, so the second dot of `[a.b.c]`
                // gives 3.
                depth = in_header ? chain + 1 : header_levels + open + chain + 1;
                break;
            default:
                break;
        }
        line_start = false;
        if (depth > limits::kNestingDepth) {
            return tl::unexpected(fmt::format("tables nested deeper than {} levels at line {}",
                                              limits::kNestingDepth, line));
        }
    }
    return {};
}

}  // namespace

tl::expected<Config, std::string> parse_config(std::string_view text) {
    if (auto nesting = check_nesting(text); !nesting) {
        return tl::unexpected(std::move(nesting.error()));
    }
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& failure) {
        // `parse_error` is itself a standard exception, so its handler must come first or the
        // position would be lost.
        return tl::unexpected(located(std::string(failure.description()), failure.source()));
    } catch (const std::exception& failure) {
        return tl::unexpected(std::string(failure.what()));
    }
    std::optional<std::string> error;
    Config config = read_config(root, error);
    // Values read after a failure are placeholders, so the whole record is dropped, not just the
    // bad field.
    if (error) {
        return tl::unexpected(std::move(*error));
    }
    return config;
}

}  // namespace quenda
