/*
 * Opens the C library by its soname and calls strlen through a bound pointer, then checks the
 * error texts of a failed open and a failed bind.
 */
#include "shared_library.hpp"

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quenda {
namespace {

using ::testing::HasSubstr;

TEST(SharedLibrary, BindsAFunctionOfTheLibraryItOpened) {
    auto library = SharedLibrary::open("libc.so.6");
    ASSERT_TRUE(library) << library.error();
    // Taking the type from the declaration of strlen keeps the signature of the bound call right.
    decltype(&std::strlen) length = nullptr;
    ASSERT_TRUE(library->bind(length, "strlen"));
    EXPECT_EQ(length("quenda"), 6U);
}

TEST(SharedLibrary, ErrorsNameTheLibraryOrTheSymbol) {
    const auto missing = SharedLibrary::open("libquenda-absent.so.0");
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error(), HasSubstr("cannot load libquenda-absent.so.0: "));

    auto library = SharedLibrary::open("libc.so.6");
    ASSERT_TRUE(library);
    void (*absent)() = nullptr;
    const auto bound = library->bind(absent, "quenda_absent_function");
    ASSERT_FALSE(bound);
    EXPECT_THAT(bound.error(), HasSubstr("libc.so.6 has no quenda_absent_function"));
    // A failed bind must leave the pointer null, so nobody calls through a stray address.
    EXPECT_EQ(absent, nullptr);
}

}  // namespace
}  // namespace quenda
