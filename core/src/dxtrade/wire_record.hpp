#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json_kinds.hpp"

// Push-body records may come as JSON objects or as arrays holding their fields in declaration
// order; an array may stop early, the missing trailing fields then being absent.

namespace quenda::dxtrade {

/// Runs `fill` (taking a `json_kinds::Reader&` and returning its `Decoded<T>`) on `value`, an
/// object, or an array of at most `fields.size()` elements read as the object of those fields.
template <typename Fill>
auto read_wire_record(const nlohmann::json& value, std::string_view record,
                      std::initializer_list<std::string_view> fields, Fill fill) {
    if (!value.is_array()) {
        json_kinds::Reader in(value, record);
        return fill(in);
    }
    using Result = decltype(fill(std::declval<json_kinds::Reader&>()));
    if (value.size() > fields.size()) {
        return Result(tl::unexpected(json_kinds::Failure{
            "invalid length " + std::to_string(value.size()) + ", expected struct " +
                std::string(record) + " with " + std::to_string(fields.size()) + " elements",
            {}}));
    }
    nlohmann::json object = nlohmann::json::object();
    std::size_t index = 0;
    for (const std::string_view field : fields) {
        if (index == value.size()) {
            break;
        }
        object[std::string(field)] = value[index++];
    }
    json_kinds::Reader in(object, record);
    return fill(in);
}

/// The kind "list of text": a JSON array of strings.
inline json_kinds::Decoded<std::vector<std::string>> text_list(const nlohmann::json& value) {
    return json_kinds::list_of_objects(json_kinds::text)(value);
}

}  // namespace quenda::dxtrade
