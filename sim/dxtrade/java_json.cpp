/*
 * Serialises JSON with numbers spelled as Java's Double.toString spells them, which the JSON
 * library's own dump does not do. A recursive writer produces the punctuation of objects and
 * arrays itself, passes floating-point values to java_double() and leaves strings, integers,
 * booleans and null to the library. Members keep the order in which the ordered input holds them.
 */
#include "java_json.hpp"

#include <charconv>
#include <cmath>

namespace dxtrade_sim {

std::string java_double(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    char buffer[64];
    const double magnitude = std::fabs(value);
    // Java uses plain notation from 0.001 inclusive to 10,000,000 exclusive, and for zero. The
    // test on the magnitude treats negative numbers alike.
    if (value == 0 || (magnitude >= 1e-3 && magnitude < 1e7)) {
        const auto end =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
        std::string text(buffer, end);
        // to_chars prints 100000.0 as "100000"; the added ".0" keeps it recognisable as a double.
        if (text.find('.') == std::string::npos) {
            text += ".0";
        }
        return text;
    }
    // Shortest scientific form "d.ddde-05", rewritten as Java's "d.dddE-5".
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    const std::string text(buffer, end);
    const std::size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    if (mantissa.find('.') == std::string::npos) {
        mantissa += ".0";
    }
    // stoi drops the plus sign and the leading zeros of the exponent: "1e-05" becomes "1.0E-5" and
    // "1.5e+07" becomes "1.5E7".
    const int exponent = std::stoi(text.substr(e + 1));
    return mantissa + "E" + std::to_string(exponent);
}

namespace {

void write(const nlohmann::ordered_json& value, std::string& out) {
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                // Dumping the key as a JSON string adds the quotes and escapes whatever the key
                // contains.
                out += nlohmann::ordered_json(key).dump();
                out += ':';
                write(member, out);
            }
            out += '}';
            break;
        }
        case nlohmann::json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) {
                    out += ',';
                }
                first = false;
                write(element, out);
            }
            out += ']';
            break;
        }
        case nlohmann::json::value_t::number_float:
            out += java_double(value.get<double>());
            break;
        default:
            // With the replace handler, invalid UTF-8 in a string value comes out as the
            // replacement character, where the default handler would throw.
            out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            break;
    }
}

}  // namespace

std::string to_java_json(const nlohmann::ordered_json& value) {
    std::string out;
    write(value, out);
    return out;
}

}  // namespace dxtrade_sim
