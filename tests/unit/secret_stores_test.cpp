/*
 * Checks how a secret is written to and read from an ordered list of stores, using three fakes in
 * memory. Each test sets the flags and contents of the fakes directly, passes their fixed order to
 * the function under test, then inspects what the fakes hold or which error came back. Every error
 * of a fake begins with its name, which shows whose answer was returned.
 */
#include "secret_stores.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quenda {
namespace {

constexpr EntryName kEntry{"quenda", "username"};

/// A store in memory that can be told to refuse writes or to fail reads.
class FakeStore final : public SecretStore {
  public:
    explicit FakeStore(std::string name) : name_(std::move(name)) {}

    tl::expected<void, std::string> store(EntryName, std::string_view secret) const override {
        if (refuses_) {
            return tl::unexpected(name_ + " refuses");
        }
        secret_ = std::string(secret);
        return {};
    }
    tl::expected<std::string, StoreError> lookup(EntryName) const override {
        if (fails_) {
            // The flag separates a failure (false) from a plain absence (true); the last two
            // lookup cases expect different errors depending on it.
            return tl::unexpected(StoreError{false, name_ + " fails"});
        }
        if (!secret_) {
            return tl::unexpected(StoreError{true, name_ + " holds nothing"});
        }
        return *secret_;
    }
    tl::expected<void, std::string> remove(EntryName) const override {
        // The same switch blocks removal, so a refusing store keeps its old secret.
        if (refuses_) {
            return tl::unexpected(name_ + " refuses");
        }
        secret_.reset();
        return {};
    }

    std::string name_;
    bool refuses_ = false;
    bool fails_ = false;
    // Mutable because the interface is const and the order holds const pointers. An empty optional
    // means that nothing is held, which differs from holding an empty string.
    mutable std::optional<std::string> secret_;
};

class SecretStores : public ::testing::Test {
  protected:
    std::vector<const SecretStore*> order() const { return {&first_, &second_, &third_}; }

    FakeStore first_{"first"};
    FakeStore second_{"second"};
    FakeStore third_{"third"};
};

TEST_F(SecretStores, StoringFillsTheFirstAcceptingStoreAndEmptiesTheOthers) {
    struct Case {
        bool first_refuses;
        bool second_refuses;
        std::optional<std::string> first, second, third;  // afterwards
    };
    const Case cases[] = {
        {false, false, "new", std::nullopt, std::nullopt},
        {true, false, "stale", "new", std::nullopt},  // a refusing store keeps its copy
        {true, true, "stale", "stale", "new"},
    };
    for (const auto& test : cases) {
        first_.refuses_ = test.first_refuses;
        second_.refuses_ = test.second_refuses;
        // The fakes live through the whole loop, so each row starts from an old copy in all three:
        // "stale" afterwards means untouched, and no value means cleared.
        first_.secret_ = second_.secret_ = third_.secret_ = "stale";

        ASSERT_TRUE(store_in_first(order(), kEntry, "new"));

        EXPECT_EQ(first_.secret_, test.first);
        EXPECT_EQ(second_.secret_, test.second);
        EXPECT_EQ(third_.secret_, test.third);
    }
}

TEST_F(SecretStores, StoringEverywhereRefusedGivesTheFirstRefusal) {
    first_.refuses_ = second_.refuses_ = third_.refuses_ = true;
    EXPECT_EQ(store_in_first(order(), kEntry, "new").error(), "first refuses");
    // With no store in the list there is no refusal to pass on, so a fixed message is expected.
    EXPECT_EQ(store_in_first({}, kEntry, "new").error(), "no credential store available");
}

TEST_F(SecretStores, LookupTakesTheFirstStoreHoldingTheEntry) {
    struct Case {
        std::optional<std::string> first, second, third;
        bool second_fails;
        tl::expected<std::string, std::string> expected;
    };
    // When nothing is found, a failure outranks an absence: with the second store failing between
    // two empty ones the error is "second fails", not "third holds nothing".
    const Case cases[] = {
        {"1", "2", "3", false, "1"},
        {std::nullopt, "2", "3", false, "2"},
        {std::nullopt, "2", "3", true, "3"},  // a failing store is passed over
        {std::nullopt, std::nullopt, std::nullopt, false,
         tl::unexpected(std::string("third holds nothing"))},
        {std::nullopt, std::nullopt, std::nullopt, true,
         tl::unexpected(std::string("second fails"))},
    };
    for (const auto& test : cases) {
        first_.secret_ = test.first;
        second_.secret_ = test.second;
        third_.secret_ = test.third;
        second_.fails_ = test.second_fails;
        EXPECT_EQ(lookup_in_order(order(), kEntry), test.expected)
            << test.first.value_or("-") << test.second.value_or("-") << test.second_fails;
    }
    EXPECT_EQ(lookup_in_order({}, kEntry).error(), "no credential store available");
}

}  // namespace
}  // namespace quenda
