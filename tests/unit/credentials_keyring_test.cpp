/*
 * Tests saving and loading credentials when only kernel keyrings are available. Each test begins
 * in isolated keyrings, acts through save_credentials and load_credentials, and looks at the raw
 * keys with keyutils calls. Two places matter: the persistent keyring, where entries are saved,
 * and the session keyring, which is still read for older entries. Together the tests fix the
 * search order, the cleanup on saving and the error for each entry.
 */
#include "quenda/credentials.hpp"

#include <keyutils.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "credential_store.hpp"
#include "isolated_credentials.hpp"
#include "keyring.hpp"

namespace quenda {
namespace {

/// The payload of the "user" key `description` found in `keyring`, or nothing.
std::optional<std::string> key_payload(key_serial_t keyring, const char* description) {
    // The final 0 names no destination keyring, so the search does not link the key anywhere and
    // leaves the tested state alone.
    const key_serial_t key = keyctl_search(keyring, "user", description, 0);
    if (key < 0) {
        return std::nullopt;
    }
    void* payload = nullptr;
    // keyctl_read_alloc allocates the buffer, which the caller has to free. It returns the payload
    // length, and the copy below uses that length instead of relying on a terminator.
    const long length = keyctl_read_alloc(key, &payload);
    if (length < 0) {
        return std::nullopt;
    }
    std::string text(static_cast<char*>(payload), static_cast<std::size_t>(length));
    std::free(payload);
    return text;
}

/// Each test starts with empty kernel keyrings of its own and no Secret Service.
class CredentialStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // Isolation has to come first: the keyring obtained next, and all keys added later, must
        // not be those of the user running the tests.
        test::isolate_credential_stores();
        // The -1 selects the persistent keyring of the current user. Linking it to the process
        // keyring lets this process search it and add keys to it.
        persistent_ = keyctl_get_persistent(-1, KEY_SPEC_PROCESS_KEYRING);
        ASSERT_GE(persistent_, 0) << "the kernel offers no persistent keyring";
    }

    /// Files an entry the way earlier versions did: directly in the session keyring.
    static void store_in_session(const char* description, std::string_view secret) {
        // ASSERT_GE returns from this helper only, so after a failure the calling test goes on,
        // already marked as failed.
        ASSERT_GE(
            add_key("user", description, secret.data(), secret.size(), KEY_SPEC_SESSION_KEYRING),
            0);
    }

    key_serial_t persistent_ = -1;
};

TEST_F(CredentialStore, EntriesAreUserKeysInThePersistentKeyringOnly) {
    ASSERT_TRUE(save_credentials({"trader", "pw"}));
    EXPECT_EQ(key_payload(persistent_, "quenda:username"), "trader");
    EXPECT_EQ(key_payload(persistent_, "quenda:password"), "pw");
    // Finding the entries in the persistent keyring is not enough; a second copy in the session
    // keyring would also be wrong.
    EXPECT_EQ(key_payload(KEY_SPEC_SESSION_KEYRING, "quenda:username"), std::nullopt);
    EXPECT_EQ(key_payload(KEY_SPEC_SESSION_KEYRING, "quenda:password"), std::nullopt);
}

TEST_F(CredentialStore, LoadsTextsAsStoredAndLaterSavesReplaceThem) {
    ASSERT_TRUE(save_credentials({"first", "old"}));
    // Spaces and the tab are part of the secret, so nothing may be trimmed on the way in or out.
    // The second save must replace both earlier texts.
    ASSERT_TRUE(save_credentials({" trader\t", "  pass word  "}));
    const auto credentials = load_credentials();
    ASSERT_TRUE(credentials) << credentials.error().display();
    EXPECT_EQ(credentials->username, " trader\t");
    EXPECT_EQ(credentials->password, "  pass word  ");
}

TEST_F(CredentialStore, SessionEntriesOfEarlierVersionsAreFoundThenMovedBySaving) {
    store_in_session("quenda:username", "old-trader");
    store_in_session("quenda:password", "old-pw");
    auto credentials = load_credentials();
    ASSERT_TRUE(credentials) << credentials.error().display();
    EXPECT_EQ(credentials->username, "old-trader");
    EXPECT_EQ(credentials->password, "old-pw");

    // A new save leaves no stale copy behind for a session without the persistent keyring.
    ASSERT_TRUE(save_credentials({"trader", "pw"}));
    EXPECT_EQ(key_payload(KEY_SPEC_SESSION_KEYRING, "quenda:username"), std::nullopt);
    EXPECT_EQ(key_payload(KEY_SPEC_SESSION_KEYRING, "quenda:password"), std::nullopt);
    EXPECT_EQ(load_credentials().value().username, "trader");
}

TEST_F(CredentialStore, PersistentEntriesComeBeforeSessionOnes) {
    store_in_session("quenda:username", "session-trader");
    store_in_session("quenda:password", "session-pw");
    // The user name now exists in both keyrings and the password only in the session one, so the
    // result has to mix the two. The 6 is the length of "trader" without its terminator.
    ASSERT_GE(add_key("user", "quenda:username", "trader", 6, persistent_), 0);

    const auto credentials = load_credentials();
    ASSERT_TRUE(credentials) << credentials.error().display();
    EXPECT_EQ(credentials->username, "trader");
    EXPECT_EQ(credentials->password, "session-pw");  // each entry is looked up on its own
}

// The user name is looked up first, so with both absent only it is reported. Once it exists, the
// same call reports the password.
TEST_F(CredentialStore, MissingEntriesNameTheFirstOneAbsent) {
    EXPECT_EQ(load_credentials().error().display(),
              "config error: Failed to load username from keyring: Required key not available");

    ASSERT_GE(add_key("user", "quenda:username", "trader", 6, persistent_), 0);
    EXPECT_EQ(load_credentials().error(),
              Error::config("Failed to load password from keyring: Required key not available"));
}

TEST_F(CredentialStore, RefusedSecretsKeepTheStoresText) {
    const std::string oversized(40000, 'x');  // user keys hold at most 32767 bytes
    // The user name is stored first. When it is refused the save stops there, so the password
    // never reaches the keyring.
    EXPECT_EQ(save_credentials({oversized, "pw"}).error(),
              Error::config("Failed to save username to keyring: Invalid argument"));
    EXPECT_EQ(key_payload(persistent_, "quenda:password"), std::nullopt);

    // Here the user name has already been stored when the password is refused, and it stays: a
    // failed save does not undo its first half.
    EXPECT_EQ(save_credentials({"trader", oversized}).error(),
              Error::config("Failed to save password to keyring: Invalid argument"));
    EXPECT_EQ(key_payload(persistent_, "quenda:username"), "trader");
}

}  // namespace
}  // namespace quenda
