/*
 * Turns UTF-8 text into upper case one code point at a time, leaving the program's own locale
 * alone. `to_upper_full` reads each code point with `decode` and then takes the first route that
 * applies: arithmetic for ASCII, the sorted table for code points that grow into two or three,
 * `simple_upper` for the rest. `append_utf8` writes the results of the last two routes as bytes.
 * The one thing kept between calls is the locale handle in `simple_upper`.
 */
#include "ibkr/upper_case.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace quenda::ibkr {
namespace {

// `to_upper_full` finds an entry by binary search on `from`, so a new entry must go in its
// ascending place or lookups may miss it or its neighbours.
struct Expansion {
    char32_t from;
    std::array<char32_t, 3> to;  ///< unused places are 0
};

// The code points whose upper case is more than one code point (the unconditional entries of
// Unicode's SpecialCasing.txt), sorted by code point.
constexpr Expansion kExpansions[] = {
    {0x00DF, {{0x0053, 0x0053}}},         {0x0149, {{0x02BC, 0x004E}}},
    {0x01F0, {{0x004A, 0x030C}}},         {0x0390, {{0x0399, 0x0308, 0x0301}}},
    {0x03B0, {{0x03A5, 0x0308, 0x0301}}}, {0x0587, {{0x0535, 0x0552}}},
    {0x1E96, {{0x0048, 0x0331}}},         {0x1E97, {{0x0054, 0x0308}}},
    {0x1E98, {{0x0057, 0x030A}}},         {0x1E99, {{0x0059, 0x030A}}},
    {0x1E9A, {{0x0041, 0x02BE}}},         {0x1F50, {{0x03A5, 0x0313}}},
    {0x1F52, {{0x03A5, 0x0313, 0x0300}}}, {0x1F54, {{0x03A5, 0x0313, 0x0301}}},
    {0x1F56, {{0x03A5, 0x0313, 0x0342}}}, {0x1F80, {{0x1F08, 0x0399}}},
    {0x1F81, {{0x1F09, 0x0399}}},         {0x1F82, {{0x1F0A, 0x0399}}},
    {0x1F83, {{0x1F0B, 0x0399}}},         {0x1F84, {{0x1F0C, 0x0399}}},
    {0x1F85, {{0x1F0D, 0x0399}}},         {0x1F86, {{0x1F0E, 0x0399}}},
    {0x1F87, {{0x1F0F, 0x0399}}},         {0x1F88, {{0x1F08, 0x0399}}},
    {0x1F89, {{0x1F09, 0x0399}}},         {0x1F8A, {{0x1F0A, 0x0399}}},
    {0x1F8B, {{0x1F0B, 0x0399}}},         {0x1F8C, {{0x1F0C, 0x0399}}},
    {0x1F8D, {{0x1F0D, 0x0399}}},         {0x1F8E, {{0x1F0E, 0x0399}}},
    {0x1F8F, {{0x1F0F, 0x0399}}},         {0x1F90, {{0x1F28, 0x0399}}},
    {0x1F91, {{0x1F29, 0x0399}}},         {0x1F92, {{0x1F2A, 0x0399}}},
    {0x1F93, {{0x1F2B, 0x0399}}},         {0x1F94, {{0x1F2C, 0x0399}}},
    {0x1F95, {{0x1F2D, 0x0399}}},         {0x1F96, {{0x1F2E, 0x0399}}},
    {0x1F97, {{0x1F2F, 0x0399}}},         {0x1F98, {{0x1F28, 0x0399}}},
    {0x1F99, {{0x1F29, 0x0399}}},         {0x1F9A, {{0x1F2A, 0x0399}}},
    {0x1F9B, {{0x1F2B, 0x0399}}},         {0x1F9C, {{0x1F2C, 0x0399}}},
    {0x1F9D, {{0x1F2D, 0x0399}}},         {0x1F9E, {{0x1F2E, 0x0399}}},
    {0x1F9F, {{0x1F2F, 0x0399}}},         {0x1FA0, {{0x1F68, 0x0399}}},
    {0x1FA1, {{0x1F69, 0x0399}}},         {0x1FA2, {{0x1F6A, 0x0399}}},
    {0x1FA3, {{0x1F6B, 0x0399}}},         {0x1FA4, {{0x1F6C, 0x0399}}},
    {0x1FA5, {{0x1F6D, 0x0399}}},         {0x1FA6, {{0x1F6E, 0x0399}}},
    {0x1FA7, {{0x1F6F, 0x0399}}},         {0x1FA8, {{0x1F68, 0x0399}}},
    {0x1FA9, {{0x1F69, 0x0399}}},         {0x1FAA, {{0x1F6A, 0x0399}}},
    {0x1FAB, {{0x1F6B, 0x0399}}},         {0x1FAC, {{0x1F6C, 0x0399}}},
    {0x1FAD, {{0x1F6D, 0x0399}}},         {0x1FAE, {{0x1F6E, 0x0399}}},
    {0x1FAF, {{0x1F6F, 0x0399}}},         {0x1FB2, {{0x1FBA, 0x0399}}},
    {0x1FB3, {{0x0391, 0x0399}}},         {0x1FB4, {{0x0386, 0x0399}}},
    {0x1FB6, {{0x0391, 0x0342}}},         {0x1FB7, {{0x0391, 0x0342, 0x0399}}},
    {0x1FBC, {{0x0391, 0x0399}}},         {0x1FC2, {{0x1FCA, 0x0399}}},
    {0x1FC3, {{0x0397, 0x0399}}},         {0x1FC4, {{0x0389, 0x0399}}},
    {0x1FC6, {{0x0397, 0x0342}}},         {0x1FC7, {{0x0397, 0x0342, 0x0399}}},
    {0x1FCC, {{0x0397, 0x0399}}},         {0x1FD2, {{0x0399, 0x0308, 0x0300}}},
    {0x1FD3, {{0x0399, 0x0308, 0x0301}}}, {0x1FD6, {{0x0399, 0x0342}}},
    {0x1FD7, {{0x0399, 0x0308, 0x0342}}}, {0x1FE2, {{0x03A5, 0x0308, 0x0300}}},
    {0x1FE3, {{0x03A5, 0x0308, 0x0301}}}, {0x1FE4, {{0x03A1, 0x0313}}},
    {0x1FE6, {{0x03A5, 0x0342}}},         {0x1FE7, {{0x03A5, 0x0308, 0x0342}}},
    {0x1FF2, {{0x1FFA, 0x0399}}},         {0x1FF3, {{0x03A9, 0x0399}}},
    {0x1FF4, {{0x038F, 0x0399}}},         {0x1FF6, {{0x03A9, 0x0342}}},
    {0x1FF7, {{0x03A9, 0x0342, 0x0399}}}, {0x1FFC, {{0x03A9, 0x0399}}},
    {0xFB00, {{0x0046, 0x0046}}},         {0xFB01, {{0x0046, 0x0049}}},
    {0xFB02, {{0x0046, 0x004C}}},         {0xFB03, {{0x0046, 0x0046, 0x0049}}},
    {0xFB04, {{0x0046, 0x0046, 0x004C}}}, {0xFB05, {{0x0053, 0x0054}}},
    {0xFB06, {{0x0053, 0x0054}}},         {0xFB13, {{0x0544, 0x0546}}},
    {0xFB14, {{0x0544, 0x0535}}},         {0xFB15, {{0x0544, 0x053B}}},
    {0xFB16, {{0x054E, 0x0546}}},         {0xFB17, {{0x0544, 0x053D}}},
};

// Every other code point maps one to one, as the C library's towupper knows it in a UTF-8
// locale.
char32_t simple_upper(char32_t code) {
    // Made once, on the first call, then shared by later calls and never freed. `newlocale` builds
    // a separate object, so the locale the program has set neither matters here nor changes.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // `to_upper_full` handles ASCII itself, so without the UTF-8 locale the code points it passes
    // here come back unchanged: é stays é, while ß still becomes SS through the table.
    if (utf8 == static_cast<locale_t>(0)) {
        return code >= U'a' && code <= U'z' ? code - 32 : code;
    }
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(code), utf8));
}

// Writes the shortest UTF-8 form: the lead byte holds the length mark and the top bits, each later
// byte 0x80 plus six bits. É (U+00C9) gives 0xC0 | 3 and 0x80 | 9, that is C3 89.
void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Decodes the code point at `text[i]`; its length is 0 when the bytes there are not well-formed.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t i) {
    // This byte is read before any bounds check, so `i` must be below `text.size()`.
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
        return {lead, 1};
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        return {0, 0};
    }
    // A sequence cut off by the end of the text is refused before its later bytes are read.
    if (i + length > text.size()) {
        return {0, 0};
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<std::uint8_t>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            return {0, 0};
        }
        // For C3 A9 the lead leaves 3 and the second byte 41, so the code is 3 * 64 + 41 = 233,
        // which is é.
        code = (code << 6) | (next & 0x3F);
    }
    // Indexed by sequence length. A smaller code was written with more bytes than it needs: C0 80
    // decodes to 0, below 0x80, and is refused. Surrogates and codes above 0x10FFFF are refused
    // too.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return {0, 0};
    }
    return {code, length};
}

}  // namespace

std::string to_upper_full(std::string_view text) {
    std::string out;
    // Only a starting size, as the result can be longer: U+0390 takes two bytes and becomes three
    // code points of two bytes each.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto [code, length] = decode(text, i);
        if (length == 0) {
            // Copies a single byte and tries again at the next, so a broken sequence does not
            // swallow what follows: E2 82 61 keeps E2 and 82, and the a still becomes A.
            out.push_back(text[i]);
            ++i;
            continue;
        }
        i += length;
        if (code < 0x80) {
            out.push_back(static_cast<char>(code >= U'a' && code <= U'z' ? code - 32 : code));
            continue;
        }
        // The search gives the first entry not below `code`, which may belong to another code
        // point: for é (U+00E9) it stops at U+0149. Hence the equality test, made only after the
        // end test.
        const auto* found =
            std::lower_bound(std::begin(kExpansions), std::end(kExpansions), code,
                             [](const Expansion& entry, char32_t c) { return entry.from < c; });
        if (found != std::end(kExpansions) && found->from == code) {
            for (char32_t part : found->to) {
                if (part != 0) {
                    append_utf8(out, part);
                }
            }
            continue;
        }
        // Reached only after the table, because `towupper_l` returns a single code point and could
        // not turn ß into two.
        append_utf8(out, simple_upper(code));
    }
    return out;
}

}  // namespace quenda::ibkr
