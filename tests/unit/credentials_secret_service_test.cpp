// Runs through tests/support/with-secret-service: kernel keyrings of its own, a temporary HOME and
// a private session bus with a throwaway GNOME Keyring daemon.

#include <keyutils.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "credential_store.hpp"
#include "quenda/credentials.hpp"
#include "secret_service.hpp"
#include "temp_dir.hpp"

namespace quenda {
namespace {

/// Items as other Secret Service clients see them (secret-tool lookup service quenda account …).
const SecretSchema* item_schema() {
    // Built once and kept for the whole run, so the returned pointer stays valid. Zero
    // initialization leaves the remaining attribute slots without a name, which ends the list for
    // libsecret.
    static const SecretSchema schema = [] {
        SecretSchema instance{};
        instance.name = "org.freedesktop.Secret.Generic";
        // Items are matched by their attributes alone, so an entry stored under another schema
        // name is found as well.
        instance.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        instance.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        instance.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return instance;
    }();
    return &schema;
}

// Returns nothing both for an absent item and for a failed lookup, since no GError is requested.
// The attribute pairs are variadic and must end in a null pointer; the cast makes sure a pointer
// is passed.
std::optional<std::string> item(const char* account) {
    gchar* secret =
        secret_password_lookup_sync(item_schema(), nullptr, nullptr, "service", "quenda", "account",
                                    account, static_cast<char*>(nullptr));
    if (secret == nullptr) {
        return std::nullopt;
    }
    std::string text(secret);
    // Memory handed out by libsecret for a secret goes back through its own function, which also
    // wipes it; the copy in text is an ordinary string.
    secret_password_free(secret);
    return text;
}

// The result is ignored because clearing an item that does not exist is the normal case at the
// start of a test.
void clear_item(const char* account) {
    secret_password_clear_sync(item_schema(), nullptr, nullptr, "service", "quenda", "account",
                               account, static_cast<char*>(nullptr));
}

// The keyring is searched together with the keyrings linked into it. A negative result, such as
// for an absent key, becomes an empty optional.
std::optional<std::string> kernel_key(key_serial_t keyring, const char* description) {
    const key_serial_t key = keyctl_search(keyring, "user", description, 0);
    if (key < 0) {
        return std::nullopt;
    }
    void* payload = nullptr;
    const long length = keyctl_read_alloc(key, &payload);
    std::string text(static_cast<char*>(payload), static_cast<std::size_t>(length));
    std::free(payload);
    return text;
}

/// Whether this program runs in a user namespace other than the one scripts/with-throwaway-
/// credentials (under with-secret-service) was started in, so that the kernel keyrings it sees are
/// not the caller's.
bool keyrings_isolated() {
    // The variable holds the text of the caller's /proc/self/ns/user link, which names the
    // namespace by its inode number. A different text here means another namespace. An unset
    // variable or an unreadable link counts as not isolated, so doubt stops the tests.
    const char* caller = std::getenv("QUENDA_CALLER_USER_NAMESPACE");
    std::error_code error;
    const auto own = std::filesystem::read_symlink("/proc/self/ns/user", error);
    return caller != nullptr && !error && own.string() != caller;
}

/// Whether any file under `root` contains `text`.
bool some_file_holds(const std::filesystem::path& root, const std::string& text) {
    // Compares raw bytes, so it finds the text only where it is stored unencrypted and in one
    // piece. Links to directories are not followed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() &&
            test::read_file(entry.path()).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Fixture for the case where a Secret Service is running beside the kernel keyrings. Because its
// setup clears real stores, it first demands proof that they are throwaway ones; a failed ASSERT
// in SetUp also keeps the test body from running.
class SecretServiceStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // Checked before anything is stored or cleared: the stores here must be throwaway ones.
        ASSERT_TRUE(keyrings_isolated()) << "run through tests/support/with-secret-service";
        // Without a Secret Service the tests would exercise the kernel keyrings instead and prove
        // nothing about the order between the stores.
        ASSERT_TRUE(SecretService::offered()) << "run through tests/support/with-secret-service";
        // Must follow the isolation check, as this links a keyring into the process and the setup
        // clears it a few lines later.
        persistent_ = keyctl_get_persistent(-1, KEY_SPEC_PROCESS_KEYRING);
        ASSERT_GE(persistent_, 0);
        // The tests of the program share the stores: each starts with all of them empty.
        clear_item("username");
        clear_item("password");
        ASSERT_EQ(keyctl_clear(persistent_), 0);
        ASSERT_EQ(keyctl_clear(KEY_SPEC_SESSION_KEYRING), 0);
    }

    key_serial_t persistent_ = -1;
};

TEST_F(SecretServiceStore, CredentialsGoToTheSecretServiceAndNowhereElse) {
    // The process id makes the password distinctive, so a match in the later file search can
    // hardly come from unrelated content.
    const std::string password = "pw-" + std::to_string(::getpid()) + "-only-in-memory";
    ASSERT_TRUE(save_credentials({"trader", password}));

    EXPECT_EQ(item("username"), "trader");
    EXPECT_EQ(item("password"), password);
    // Both kernel keyrings are checked, since an entry in either would mean that the secret was
    // stored twice.
    for (const key_serial_t keyring : {persistent_, key_serial_t{KEY_SPEC_SESSION_KEYRING}}) {
        EXPECT_EQ(kernel_key(keyring, "quenda:username"), std::nullopt);
        EXPECT_EQ(kernel_key(keyring, "quenda:password"), std::nullopt);
    }
    const auto loaded = load_credentials();
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(loaded->username, "trader");
    EXPECT_EQ(loaded->password, password);
    // The daemon keeps its collection under HOME, encrypted.
    EXPECT_FALSE(some_file_holds(std::getenv("HOME"), password));
}

TEST_F(SecretServiceStore, KernelEntriesOfEarlierRunsAreFoundThenMovedBySaving) {
    // The two old entries are put in different keyrings on purpose, one in the session and one in
    // the persistent keyring, so one load has to find both places. The numbers 10 and 6 are the
    // lengths of the texts without terminators.
    ASSERT_GE(add_key("user", "quenda:username", "old-trader", 10, KEY_SPEC_SESSION_KEYRING), 0);
    ASSERT_GE(add_key("user", "quenda:password", "old-pw", 6, persistent_), 0);
    auto loaded = load_credentials();
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(loaded->username, "old-trader");
    EXPECT_EQ(loaded->password, "old-pw");

    ASSERT_TRUE(save_credentials({"trader", "pw"}));
    // Saving to the Secret Service must also remove the kernel entries, each from the keyring it
    // was in. Otherwise an outdated copy could be found again when the service is not available.
    EXPECT_EQ(kernel_key(KEY_SPEC_SESSION_KEYRING, "quenda:username"), std::nullopt);
    EXPECT_EQ(kernel_key(persistent_, "quenda:password"), std::nullopt);
    loaded = load_credentials();
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(loaded->username, "trader");
    EXPECT_EQ(loaded->password, "pw");
}

TEST_F(SecretServiceStore, SecretServiceItemsComeBeforeKernelEntries) {
    // The same entry exists in the kernel with another value, so the final check shows which store
    // wins: "desktop", not "kernel".
    ASSERT_GE(add_key("user", "quenda:username", "kernel", 6, persistent_), 0);
    // Stores the item directly through libsecret, as another desktop program would, so loading is
    // tested without help from save_credentials.
    ASSERT_TRUE(secret_password_store_sync(item_schema(), SECRET_COLLECTION_DEFAULT, "quenda",
                                           "desktop", nullptr, nullptr, "service", "quenda",
                                           "account", "username", static_cast<char*>(nullptr)));
    // Only the user name exists so far. That the error names the password shows that the first
    // lookup succeeded, and that the load fails as a whole rather than returning half a pair.
    EXPECT_EQ(load_credentials().error(),
              Error::config("Failed to load password from keyring: Required key not available"));
    ASSERT_TRUE(secret_password_store_sync(item_schema(), SECRET_COLLECTION_DEFAULT, "quenda",
                                           "secret", nullptr, nullptr, "service", "quenda",
                                           "account", "password", static_cast<char*>(nullptr)));
    EXPECT_EQ(load_credentials().value().username, "desktop");
}

}  // namespace
}  // namespace quenda
