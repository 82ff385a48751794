/*
 * Turns JSON text into a DOM and DOM values into typed values, and reports the first problem as a
 * `Failure`. `parse` feeds nlohmann's SAX events to `DomBuilder`, which stops at a repeated key or
 * too much nesting. A record decoder then opens a `Reader` on a value and reads members with kind
 * functions such as `text` and `int32`, which check the JSON type before converting. Paths grow
 * from the inside out: the place that fails knows only its own step, and the levels above put
 * theirs in front with `nest`.
 */
#include "json_kinds.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace quenda::json_kinds {
namespace {

using nlohmann::json;

Failure plain(std::string what) {
    return Failure{std::move(what), {}};
}

/// Builds the DOM from nlohmann's SAX events and fails on a key already present in the object
/// being built, which the DOM parser would silently overwrite, and on nesting past kMaxDepth.
class DomBuilder {
  public:
    explicit DomBuilder(json& root) : root_(root) {}

    // nlohmann calls these methods as it reads, and a false result ends the parse. Scalars go
    // through `put`, containers through `open` and `close`, so `frames_` holds just the containers
    // still open.
    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(std::int64_t value) { return put(value); }
    bool number_unsigned(std::uint64_t value) { return put(value); }
    bool number_float(double value, const std::string& /*text*/) { return put(value); }
    bool string(std::string& value) { return put(std::move(value)); }
    bool binary(json::binary_t& value) { return put(json::binary(std::move(value))); }

    bool start_object(std::size_t /*size*/) { return open(json::object()); }
    bool start_array(std::size_t /*size*/) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        Frame& top = frames_.back();
        auto& members = top.node->get_ref<json::object_t&>();
        // Puts a null under a new name, which `place` later overwrites with the value. For a
        // repeated name nothing is inserted and `it` points at the first member.
        auto [it, inserted] = members.try_emplace(std::move(name));
        if (!inserted) {
            failure_ = Failure{duplicate_field(it->first), path_of_top()};
            return false;
        }
        // These pointers stay good while more members are added, since a map does not move its
        // entries.
        top.key = &it->first;
        member_ = &it->second;
        return true;
    }

    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const json::exception& error) {
        // Drop nlohmann's "[json.exception.parse_error.101] " tag; keep its own message.
        std::string_view what = error.what();
        if (const auto end = what.find("] ");
            !what.empty() && what.front() == '[' && end != std::string_view::npos) {
            what.remove_prefix(end + 2);
        }
        failure_ = plain(std::string(what));
        return false;
    }

    std::optional<Failure> take_failure() { return std::move(failure_); }

  private:
    struct Frame {
        json* node;
        const std::string* key = nullptr;  ///< member being read, when `node` is an object
    };

    bool put(json&& value) {
        place(std::move(value));
        return true;
    }

    bool open(json&& container) {
        // Tested before the container is stored: with `kMaxDepth` containers open, one more is
        // refused.
        if (frames_.size() >= kMaxDepth) {
            failure_ = plain("recursion limit exceeded");
            return false;
        }
        frames_.push_back(Frame{place(std::move(container))});
        return true;
    }

    bool close() {
        frames_.pop_back();
        return true;
    }

    // Stores a scalar or a new empty container in its parent and returns its address, which `open`
    // keeps as the frame's node. `push_back` may move earlier elements of an array, but those are
    // already closed, so no frame points at them.
    json* place(json&& value) {
        if (frames_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json* parent = frames_.back().node;
        if (parent->is_array()) {
            auto& elements = parent->get_ref<json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    /// Path of the innermost container being built.
    std::string path_of_top() const {
        Failure at;
        // Starts at the parent of the innermost container, because the parent holds the step that
        // leads to it, and works outwards. For the second id in {"legs":[{"id":1,"id":2}]} the
        // array gives "[0]" and the root puts "legs" in front, making "legs[0]". A repeat in the
        // root object gives an empty path.
        for (std::size_t i = frames_.size() - 1; i-- > 0;) {
            const Frame& frame = frames_[i];
            at = frame.node->is_array()
                     ? nest("[" + std::to_string(frame.node->size() - 1) + "]", std::move(at))
                     : nest(*frame.key, std::move(at));
        }
        return at.path;
    }

    json& root_;
    std::vector<Frame> frames_;
    // Slot for the value that follows a key; used only while the innermost container is an object.
    json* member_ = nullptr;
    std::optional<Failure> failure_;
};

// Replaces bytes that are not valid UTF-8 instead of throwing, so they cannot stop a failure text
// from being built.
std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

template <typename Int>
Decoded<Int> integer(const json& value, std::string_view expected) {
    // Must come first, as `is_number_integer` is true for unsigned values too: read as a signed
    // 64-bit number, 18446744073709551615 would become -1 and pass the range check.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
            return static_cast<Int>(number);
        }
        return tl::unexpected(plain(invalid_value(value, expected)));
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= std::numeric_limits<Int>::min() &&
            number <= std::numeric_limits<Int>::max()) {
            return static_cast<Int>(number);
        }
        return tl::unexpected(plain(invalid_value(value, expected)));
    }
    // The reader makes a number with a fraction or exponent floating point, so 5.0 ends here as an
    // invalid type although its value is whole.
    return tl::unexpected(plain(invalid_type(value, expected)));
}

}  // namespace

std::string Failure::text() const {
    return path.empty() ? what : what + " at `" + path + "`";
}

// A dot is added only in front of a name: "[1]" before "price" gives "[1].price", and "legs"
// before that gives "legs[1].price".
Failure nest(std::string_view step, Failure inner) {
    if (inner.path.empty()) {
        inner.path = step;
    } else if (inner.path.front() == '[') {
        inner.path.insert(0, step);
    } else {
        inner.path = std::string(step) + "." + inner.path;
    }
    return inner;
}

bool nesting_within(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped character, so an escaped quote does not end the string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The test for a depth above 0 keeps the unsigned count from wrapping round on a stray
            // closing bracket.
            --depth;
        }
    }
    return true;
}

Decoded<json> parse(std::string_view text) {
    json root;
    DomBuilder builder(root);
    try {
        if (json::sax_parse(text, &builder)) {
            return root;
        }
    } catch (const std::exception& error) {  // allocation failure or a reader fault
        return tl::unexpected(plain(error.what()));
    }
    // When `sax_parse` returns false, the builder normally holds the reason; the general text
    // below is the fallback.
    if (auto failed = builder.take_failure()) {
        return tl::unexpected(std::move(*failed));
    }
    return tl::unexpected(plain("invalid JSON"));
}

std::string unexpected(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + dump(value) + "`";
        case json::value_t::number_float:
            return "floating point `" + format_real(value.get<double>()) + "`";
        case json::value_t::string:
            return "string " + dump(value);
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        case json::value_t::binary:
            return "byte array";
        case json::value_t::discarded:
            break;
    }
    return "unit value";
}

std::string invalid_type(const json& value, std::string_view expected) {
    return "invalid type: " + unexpected(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const json& value, std::string_view expected) {
    return "invalid value: " + unexpected(value) + ", expected " + std::string(expected);
}

std::string duplicate_field(std::string_view name) {
    return "duplicate field `" + std::string(name) + "`";
}

std::string missing_field(std::string_view name) {
    return "missing field `" + std::string(name) + "`";
}

std::string format_real(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    // The longest shortest form of a double has 24 characters, as in -1.7976931348623157e+308, so
    // the buffer cannot run out.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // `to_chars` writes 1.0 as 1, which needs the suffix to differ from an integer. It writes
    // 100000.0 as 1e+05, which is left alone.
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

Decoded<std::string> text(const json& value) {
    if (!value.is_string()) {
        return tl::unexpected(plain(invalid_type(value, "a string")));
    }
    return value.get<std::string>();
}

Decoded<std::string> text_or_number(const json& value) {
    switch (value.type()) {
        case json::value_t::string:
            // Taken directly, because `dump` would add quotes and escapes.
            return value.get<std::string>();
        case json::value_t::number_float:
            return format_real(value.get<double>());
        case json::value_t::null:
            return tl::unexpected(plain(invalid_type(value, "a string or a number")));
        default:
            return dump(value);
    }
}

Decoded<std::optional<double>> lenient_real(const json& value) {
    if (!value.is_number()) {
        // A success that holds an absent value, so the record goes on: the string "1.5" leaves the
        // member absent instead of failing it.
        return std::optional<double>();
    }
    return value.get<double>();
}

Decoded<double> strict_real(const json& value) {
    if (!value.is_number()) {
        return tl::unexpected(plain(invalid_type(value, "f64")));
    }
    // Integers convert as well, and those beyond 2^53 may be rounded.
    return value.get<double>();
}

Decoded<std::int32_t> int32(const json& value) {
    return integer<std::int32_t>(value, "i32");
}

Decoded<std::int64_t> int64(const json& value) {
    return integer<std::int64_t>(value, "i64");
}

Decoded<bool> boolean(const json& value) {
    if (!value.is_boolean()) {
        return tl::unexpected(plain(invalid_type(value, "a boolean")));
    }
    return value.get<bool>();
}

Decoded<RawJson> raw(const json& value) {
    // A DOM made by `parse` holds valid UTF-8 only; the replacing handler keeps dump from throwing.
    return RawJson{value.dump(-1, ' ', false, json::error_handler_t::replace)};
}

Decoded<std::map<std::string, std::string>> text_map(const json& value) {
    if (!value.is_object()) {
        return tl::unexpected(plain(invalid_type(value, "a map")));
    }
    std::map<std::string, std::string> entries;
    for (const auto& [name, member] : value.items()) {
        if (!member.is_string()) {
            // The member's name becomes the path, so {"a":1} fails with "invalid type: integer
            // `1`, expected a string at `a`". A null member fails too.
            return tl::unexpected(nest(name, plain(invalid_type(member, "a string"))));
        }
        entries.emplace(name, member.get<std::string>());
    }
    return entries;
}

Reader::Reader(const json& value, std::string_view record) {
    if (value.is_object()) {
        object_ = &value;
    } else {
        // `object_` stays null, so later reads do nothing and `finish` returns this failure.
        failure_ = plain(invalid_type(value, "struct " + std::string(record)));
    }
}

const json* Reader::find(std::string_view name) const {
    // After a failure every member looks absent, which is how `read` skips the rest of the record.
    if (failure_ || object_ == nullptr) {
        return nullptr;
    }
    const auto it = object_->find(name);
    return it == object_->end() ? nullptr : &*it;
}

void Reader::fail(std::string_view name, Failure failure) {
    // A later failure is dropped, so the caller sees the one that came first.
    if (!failure_) {
        failure_ = name.empty() ? std::move(failure) : nest(name, std::move(failure));
    }
}

}  // namespace quenda::json_kinds
