#include "quenda/credentials.hpp"

#include <keyutils.h>

#include <string>

#include <gtest/gtest.h>

#include "credential_store.hpp"
#include "keyring.hpp"

namespace quenda {
namespace {

/// Each test starts in a new, empty session keyring of its own.
class CredentialStore : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_GE(keyctl_join_session_keyring(nullptr), 0); }
};

TEST_F(CredentialStore, EntriesAreUserKeysNamedByServiceAndAccount) {
    ASSERT_TRUE(save_credentials({"trader", "pw"}));
    for (const auto& [description, secret] :
         {std::pair{"quenda:username", "trader"}, std::pair{"quenda:password", "pw"}}) {
        const key_serial_t key = keyctl_search(KEY_SPEC_SESSION_KEYRING, "user", description, 0);
        ASSERT_GE(key, 0) << description;
        void* payload = nullptr;
        const long length = keyctl_read_alloc(key, &payload);
        ASSERT_GE(length, 0);
        EXPECT_EQ(std::string(static_cast<char*>(payload), static_cast<std::size_t>(length)),
                  secret);
        std::free(payload);
    }
}

TEST_F(CredentialStore, LoadsTextsAsStoredAndLaterSavesReplaceThem) {
    ASSERT_TRUE(save_credentials({"first", "old"}));
    ASSERT_TRUE(save_credentials({" trader\t", "  pass word  "}));
    const auto credentials = load_credentials();
    ASSERT_TRUE(credentials) << credentials.error().display();
    EXPECT_EQ(credentials->username, " trader\t");
    EXPECT_EQ(credentials->password, "  pass word  ");
}

TEST_F(CredentialStore, MissingEntriesNameTheFirstOneAbsent) {
    EXPECT_EQ(load_credentials().error().display(),
              "config error: Failed to load username from keyring: Required key not available");

    ASSERT_TRUE(KeyringEntry("quenda", "username").set_secret("trader"));
    EXPECT_EQ(load_credentials().error(),
              Error::config("Failed to load password from keyring: Required key not available"));
}

TEST_F(CredentialStore, RefusedSecretsKeepTheStoresText) {
    const std::string oversized(40000, 'x');  // user keys hold at most 32767 bytes
    EXPECT_EQ(save_credentials({oversized, "pw"}).error(),
              Error::config("Failed to save username to keyring: Invalid argument"));
    EXPECT_FALSE(KeyringEntry("quenda", "password").secret());

    EXPECT_EQ(save_credentials({"trader", oversized}).error(),
              Error::config("Failed to save password to keyring: Invalid argument"));
    EXPECT_EQ(KeyringEntry("quenda", "username").secret().value(), "trader");
}

}  // namespace
}  // namespace quenda
