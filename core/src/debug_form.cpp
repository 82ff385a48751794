/*
 * Renders values as the text that diagnostics print, with one overload per type. Containers and
 * optional values build on the text and number overloads, so escaping and number layout are each
 * decided in one place. Text is decoded one code point at a time and written back escaped; numbers
 * get their shortest digits from the standard library and are then laid out again by hand.
 */
#include "debug_form.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "utf8.hpp"

namespace quenda {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at `text[i]`, advancing `i`; a malformed byte yields U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    // A step length of zero marks a malformed byte; advancing by one anyway keeps the caller's
    // loop moving and resumes decoding at the next byte.
    const Utf8Step step = decode_utf8(text, i);
    if (step.length == 0) {
        ++i;
        return kReplacement;
    }
    i += step.length;
    return step.code;
}

bool is_control(char32_t code) {
    // The second range takes in DEL (0x7F) and the C1 controls, so U+0085 is escaped while U+00A0
    // is printed as it is.
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

/// `value` is a `std::optional` or an `OptionalText`.
template <typename Optional, typename Form>
std::string optional_form(const Optional& value, Form form) {
    if (!value) {
        return "None";
    }
    return "Some(" + form(*value) + ")";
}

}  // namespace

std::string debug_form(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t code = next_code_point(text, i);
        switch (code) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\0':
                out += "\\0";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\n':
                out += "\\n";
                break;
            default:
                if (is_control(code)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code));
                } else {
                    append_utf8(out, code);
                }
        }
    }
    out.push_back('"');
    return out;
}

// Without this exact match, a `std::string` argument would convert equally well to a string view
// and to an optional string, and the call would be ambiguous.
std::string debug_form(const std::string& text) {
    return debug_form(std::string_view(text));
}

std::string debug_form(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    // Shortest round-trip digits in scientific form ("-1.25e+02"), then laid out again.
    char buffer[64];
    // The shortest scientific form of a double needs at most 24 characters, so the buffer suffices
    // and the error code is not checked.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e_at = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e_at);
    // `atoi` copes with the sign and the leading zero: "+02" gives 2 and "-05" gives -5.
    const int exponent = std::atoi(std::string(scientific.substr(e_at + 1)).c_str());

    std::string out;
    if (mantissa.front() == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    const double magnitude = std::fabs(value);
    // Zero is kept out of the small-magnitude test, so it prints as "0.0" and negative zero as
    // "-0.0".
    if ((magnitude != 0.0 && magnitude < 1e-4) || magnitude >= 1e16) {
        out.push_back(digits.front());
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        return out + "e" + std::to_string(exponent);
    }
    const int count = static_cast<int>(digits.size());
    // 0.00125 has digits "125" and exponent -3, so two zeros go between the point and the digits.
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else if (exponent >= count - 1) {
        // 1200 has digits "12" and exponent 3, so two zeros are appended, giving "1200.0".
        out += digits;
        out.append(static_cast<std::size_t>(exponent - (count - 1)), '0');
        out += ".0";
    } else {
        // 125.5 has digits "1255" and exponent 2, so the first three digits form the integral
        // part.
        const auto integral = static_cast<std::size_t>(exponent) + 1;
        out.append(digits, 0, integral);
        out.push_back('.');
        out.append(digits, integral);
    }
    return out;
}

std::string debug_form(const std::optional<std::string>& value) {
    // A lambda is needed because the overloaded name `debug_form` alone gives `optional_form` no
    // type to deduce.
    return optional_form(value, [](const std::string& text) { return debug_form(text); });
}

std::string debug_form(const OptionalText& value) {
    return optional_form(value, [](std::string_view text) { return debug_form(text); });
}

std::string debug_form(const std::optional<double>& value) {
    return optional_form(value, [](double real) { return debug_form(real); });
}

std::string debug_form(const std::vector<std::string>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += debug_form(values[i]);
    }
    return out + "]";
}

std::string debug_form(const std::map<std::string, std::string>& entries) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : entries) {
        if (!first) {
            out += ", ";
        }
        first = false;
        out += debug_form(key) + ": " + debug_form(value);
    }
    return out + "}";
}

std::string debug_form(const std::optional<std::map<std::string, std::string>>& entries) {
    return optional_form(
        entries, [](const std::map<std::string, std::string>& map) { return debug_form(map); });
}

}  // namespace quenda
