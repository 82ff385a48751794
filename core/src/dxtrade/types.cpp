/*
 * Renders JSON values as text and turns a received envelope into a message.
 */
#include "dxtrade/types.hpp"

namespace quenda::dxtrade {

std::string compact_json(const nlohmann::json& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception&) {
        // dump() throws on invalid UTF-8, which gives an empty string here.
        return {};
    }
}

std::string value_to_string(const nlohmann::json& value) {
    if (value.is_null()) {
        return {};
    }
    if (value.is_string()) {
        // Strings come back without JSON quotes or escapes.
        return value.get_ref<const std::string&>();
    }
    return compact_json(value);
}

DxTradeMessage into_message(WsEnvelope envelope) {
    return message::Unknown{std::move(envelope.type), std::move(envelope.body)};
}

}  // namespace quenda::dxtrade
