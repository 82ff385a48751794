/*
 * Checks two compact text types against std::string and std::optional<std::string> as the model.
 * Every text in kTexts goes through construction, copying, moving and assignment, and pairs of
 * texts cover the changes between inline and longer storage.
 */
#include "quenda/compact_text.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace quenda {
namespace {

// Texts on both sides of the 15-byte inline limit, with a NUL byte among them.
const std::vector<std::string> kTexts = {
    "",
    "a",
    std::string("x\0y", 3),
    std::string(15, 'i'),
    std::string(16, 'h'),
    std::string(1000, 'l'),
};

TEST(CompactText, KeepsEveryTextThroughCopiesMovesAndAssignments) {
    for (const std::string& text : kTexts) {
        SCOPED_TRACE(text.size());
        const CompactText original(text);
        EXPECT_EQ(original.view(), text);
        EXPECT_EQ(original.size(), text.size());

        CompactText copy(original);
        EXPECT_EQ(copy, text);
        CompactText moved(std::move(copy));
        EXPECT_EQ(moved, text);
        EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): left empty by design

        // Each target first holds other, so the assignments cross the inline limit both ways, such
        // as 15 bytes replaced by 16 and the reverse, and must replace whatever was held before.
        for (const std::string& other : kTexts) {
            CompactText target(other);
            target = original;
            EXPECT_EQ(target, text);
            CompactText source(other);
            target = std::move(source);
            EXPECT_EQ(target, other);
        }
        CompactText self(text);
        // Going through a reference makes this a self-assignment that compilers do not warn about;
        // the text must survive it.
        const CompactText& alias = self;
        self = alias;
        EXPECT_EQ(self, text);
    }
}

TEST(OptionalText, ReadsAsAnOptionalString) {
    std::vector<std::optional<std::string>> values{std::nullopt};
    values.insert(values.end(), kTexts.begin(), kTexts.end());
    for (const auto& a : values) {
        const OptionalText compact_a(a);
        SCOPED_TRACE(a ? std::to_string(a->size()) : "absent");
        EXPECT_EQ(compact_a.has_value(), a.has_value());
        EXPECT_EQ(compact_a.value_or("fallback"), a.value_or("fallback"));
        EXPECT_EQ(compact_a == std::nullopt, !a);
        if (a) {
            EXPECT_EQ(compact_a->view(), *a);
            EXPECT_EQ(compact_a, *a);
        } else {
            // An absent text is not equal to an empty one, though neither has any bytes to show.
            EXPECT_FALSE(compact_a == "");
        }
        // Absence survives copies and assignments, and orders first.
        OptionalText copy = compact_a;
        EXPECT_EQ(copy, compact_a);
        for (const auto& b : values) {
            const OptionalText compact_b(b);
            EXPECT_EQ(compact_a == compact_b, a == b);
            // Order must follow the bytes and not the length: sixteen 'h' sort before fifteen 'i'.
            EXPECT_EQ(compact_a < compact_b, a < b);
            copy = compact_b;
            EXPECT_EQ(copy.has_value(), b.has_value());
        }
        copy.reset();
        EXPECT_FALSE(copy.has_value());
    }
}

}  // namespace
}  // namespace quenda
