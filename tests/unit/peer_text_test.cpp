/*
 * Checks that cut_peer_text keeps up to 2000 characters and adds an ellipsis only when something
 * was dropped, with rows on either side of that limit.
 */
#include "peer_text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quenda {
namespace {

TEST(PeerText, CutsAfterTheLimitInCharactersNotBytes) {
    // One character in two bytes: 2000 of them fill 4000 bytes, which must still come back whole.
    const std::string e_acute = "\xC3\xA9";
    std::string two_thousand_accents;
    for (int i = 0; i < 2000; ++i) {
        two_thousand_accents += e_acute;
    }
    struct Case {
        std::string text;
        std::string cut;
    };
    const Case cases[] = {
        {"", ""},
        {"short", "short"},
        {std::string(2000, 'a'), std::string(2000, 'a')},
        {std::string(2001, 'a'), std::string(2000, 'a') + "…"},
        // Multi-byte characters count once and are never split.
        {two_thousand_accents, two_thousand_accents},
        {two_thousand_accents + "b", two_thousand_accents + "…"},
        {std::string(1999, 'a') + "\xF0\x9F\x98\x80" + "tail",
         std::string(1999, 'a') + "\xF0\x9F\x98\x80" + "…"},
        // Bytes that are not UTF-8 count one each.
        {std::string(2001, '\xFF'), std::string(2000, '\xFF') + "…"},
    };
    for (const auto& [text, cut] : cases) {
        // Long rows look alike in their first 20 bytes, so the byte size helps tell them apart.
        EXPECT_EQ(cut_peer_text(text), cut) << text.substr(0, 20) << " (" << text.size() << ")";
    }
}

}  // namespace
}  // namespace quenda
