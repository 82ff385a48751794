// Envelope decoding straight from the message text: the three envelope members are filled in
// place (no intermediate document of the whole message) and member names given twice are caught,
// which a plain document parse would silently collapse.
#include <string>
#include <vector>

#include "dxtrade/types.hpp"

namespace quenda::dxtrade {
namespace {

using nlohmann::json;

// Receives parser events and stores each value where it belongs. `stack_` holds the open
// containers inside the envelope, not the envelope itself, so an empty stack means the parser
// stands at the top level. There `slot_` names the target; inside a nested object `member_` does.
// Returning false stops the parser, and `error_` then tells why.
class EnvelopeBuilder {
  public:
    bool null() { return put(json(nullptr)); }
    bool boolean(bool value) { return put(json(value)); }
    bool number_integer(json::number_integer_t value) { return put(json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return put(json(value)); }
    bool number_float(json::number_float_t value, const json::string_t& /*text*/) {
        return put(json(value));
    }
    bool string(json::string_t& value) { return put(json(std::move(value))); }
    bool binary(json::binary_t& /*value*/) { return fail_with("binary values are not JSON"); }

    bool start_object(std::size_t /*size*/) {
        if (!top_open_) {
            top_open_ = true;
            top_is_array_ = false;
            return true;
        }
        // The container is stored empty and then filled through the returned pointer, so nothing
        // is copied when it closes.
        json* container = place(json::object());
        if (container == nullptr) {
            return false;
        }
        stack_.push_back(container);
        return true;
    }
    bool start_array(std::size_t /*size*/) {
        if (!top_open_) {
            top_open_ = true;
            top_is_array_ = true;
            return true;
        }
        json* container = place(json::array());
        if (container == nullptr) {
            return false;
        }
        stack_.push_back(container);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(json::string_t& name) {
        if (stack_.empty()) {
            return top_level_key(name);
        }
        // This creates the member or finds an existing one, so for a name repeated inside a nested
        // object the later value wins. Only the envelope's own fields are checked for duplicates.
        member_ = &(*stack_.back())[name];
        return true;
    }

    bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                     const nlohmann::detail::exception& error) {
        if (error_.empty()) {
            error_ = error.what();
        }
        return false;
    }

    // Checks `type` only once parsing is over, so a recorded error comes first. Both {} and [] end
    // as a missing `type`, while {"type":5} is reported as a number. An absent account or body
    // stays null.
    Result<WsEnvelope> finish() {
        if (!error_.empty()) {
            return fail(Error::json(error_));
        }
        if (!has_type_) {
            return fail(Error::json("missing field `type`"));
        }
        if (!type_.is_string()) {
            return fail(Error::json("invalid type: field `type` must be a string, found " +
                                    std::string(type_.type_name())));
        }
        return WsEnvelope{type_.get<std::string>(), std::move(account_), std::move(body_)};
    }

    bool failed() const { return !error_.empty(); }
    bool fail_with(std::string message) {
        // The first error is kept, since later ones may only follow from it.
        if (error_.empty()) {
            error_ = std::move(message);
        }
        return false;
    }

  private:
    bool top_level_key(const std::string& name) {
        if (name == "type") {
            return claim(has_type_, &type_, name);
        }
        if (name == "accountId") {
            return claim(has_account_, &account_, name);
        }
        if (name == "body") {
            return claim(has_body_, &body_, name);
        }
        // Values of unknown members are still parsed, but land in a scratch slot that the next
        // unknown member overwrites. Such names may therefore repeat.
        slot_ = &ignored_;
        return true;
    }

    // Marks the field when its name is read, before its value, so {"type":"A","type":"B"} fails at
    // the second name.
    bool claim(bool& seen, json* field, const std::string& name) {
        if (seen) {
            return fail_with("duplicate field `" + name + "`");
        }
        seen = true;
        slot_ = field;
        return true;
    }

    // Stores a finished scalar or a new container where the parser stands and returns it.
    json* place(json value) {
        // A scalar arriving before any container has opened is the whole document, such as a bare
        // 5.
        if (!top_open_) {
            fail_with("invalid type: expected an envelope object or array, found " +
                      std::string(value.type_name()));
            return nullptr;
        }
        if (stack_.empty()) {
            // In an array envelope the position picks the slot; in an object envelope the
            // preceding key has already set it.
            if (top_is_array_ && !next_array_slot()) {
                return nullptr;
            }
            *slot_ = std::move(value);
            return slot_;
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            // Growing the array may move its earlier elements, but those are closed by now. Only
            // the newest element can be on the stack, and the parent does not grow while that one
            // is open, so stacked pointers stay valid.
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    bool put(json value) { return place(std::move(value)) != nullptr; }

    // Maps position to field: ["ORDERS","A1",{}] gives type, account and body, and a fourth
    // element fails. Elements of nested arrays do not count, as `place` comes here only when the
    // stack is empty.
    bool next_array_slot() {
        switch (top_count_++) {
            case 0:
                has_type_ = true;
                slot_ = &type_;
                return true;
            case 1:
                has_account_ = true;
                slot_ = &account_;
                return true;
            case 2:
                has_body_ = true;
                slot_ = &body_;
                return true;
            default:
                return fail_with("invalid length: an envelope array holds at most 3 elements");
        }
    }

    bool close() {
        // With no nested container open, the one closing is the envelope itself.
        if (stack_.empty()) {
            top_open_ = false;
            return true;
        }
        stack_.pop_back();
        return true;
    }

    json type_;
    json account_;
    json body_;
    json ignored_;
    bool has_type_ = false;
    bool has_account_ = false;
    bool has_body_ = false;

    bool top_open_ = false;
    bool top_is_array_ = false;
    std::size_t top_count_ = 0;
    json* slot_ = nullptr;
    json* member_ = nullptr;
    std::vector<json*> stack_;
    std::string error_;
};

}  // namespace

Result<WsEnvelope> decode_envelope(std::string_view text) {
    EnvelopeBuilder builder;
    try {
        // The returned flag can be ignored because the builder records an error whenever it stops
        // the parser, and `finish` reports it.
        json::sax_parse(text, &builder);
    } catch (const std::exception& error) {
        builder.fail_with(error.what());
    }
    return builder.finish();
}

}  // namespace quenda::dxtrade
