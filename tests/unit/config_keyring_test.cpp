/*
 * Exercises the move of broker credentials out of a config file and into the credential store,
 * which happens while Config::load runs. Each test writes a file into its own temporary directory,
 * loads it, and then checks some of three places: the returned Config, the file on disk and what
 * load_credentials finds. The failure cases check that the file keeps its contents when the move
 * could not be completed.
 */
#include "quenda/config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config_parse.hpp"
#include "isolated_credentials.hpp"
#include "keyring.hpp"
#include "quenda/credentials.hpp"
#include "temp_dir.hpp"

namespace quenda {
namespace {

namespace fs = std::filesystem;

/// The login name that the kernel's persistent keyring holds.
std::string stored_username() {
    // Reads the entry directly, because load_credentials reports only an error when the password
    // is missing and would not show a username stored alone.
    return KernelKeyring::persistent()->lookup({"quenda", "username"}).value();
}

/// Each test starts with empty credential stores of its own.
class CredentialMigration : public ::testing::Test {
  protected:
    void SetUp() override { test::isolate_credential_stores(); }

    // Every load must return a Config without credentials, whether or not the move succeeded, so
    // the check sits here. The file itself may still hold them afterwards.
    Config load(const fs::path& path) {
        auto config = Config::load(path.string());
        EXPECT_TRUE(config) << config.error().display();
        EXPECT_EQ(config->broker.username, std::nullopt);
        EXPECT_EQ(config->broker.password, std::nullopt);
        return config.value_or(Config{});
    }

    test::TempDir dir_;
};

constexpr const char* kWithCredentials = R"(# my settings
hotkeys = []

[broker]
base_url = "https://dx.example"
username = "trader"
password = "  pass word "
legacy = "dropped"

[tui]
debug_log = "/tmp/q.log"
)";

TEST_F(CredentialMigration, MovesBothKeysIntoTheStoreAndRewritesTheFile) {
    const auto path = dir_.write("config.toml", kWithCredentials);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);

    const Config config = load(path);

    Config expected;
    expected.broker.base_url = "https://dx.example";
    expected.tui.debug_log = "/tmp/q.log";
    expected.hotkeys.clear();
    EXPECT_EQ(config, expected);

    const auto credentials = load_credentials();
    ASSERT_TRUE(credentials) << credentials.error().display();
    EXPECT_EQ(credentials->username, "trader");
    EXPECT_EQ(credentials->password, "  pass word ");

    const std::string written = test::read_file(path);
    // Comments and unknown keys such as legacy do not survive the rewrite, and neither do the
    // names or values of the credentials.
    for (const char* gone : {"username", "password", "trader", "pass word", "legacy", "# my"}) {
        EXPECT_EQ(written.find(gone), std::string::npos) << gone << " in:\n" << written;
    }
    // The first two were not in the input, so defaults are written out. The empty hotkey list must
    // stay explicit, since a missing one would load as the default hotkeys.
    for (const char* added : {"allow_live = false", "refresh_ms = 100", "hotkeys = []"}) {
        EXPECT_NE(written.find(added), std::string::npos) << added << " not in:\n" << written;
    }
    EXPECT_EQ(parse_config(written).value(), expected);
    EXPECT_EQ(load(path), expected);  // and the next load finds nothing to move

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type and leaves the permission bits, which must still be 0600 after
    // the rewrite.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(CredentialMigration, ThroughASymbolicLinkRewritesTheTarget) {
    const auto target = dir_.write("real/config.toml", kWithCredentials);
    const auto link = dir_.path() / "config.toml";
    fs::create_symlink(target, link);

    load(link);

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test::read_file(target).find("password"), std::string::npos);
    EXPECT_EQ(load_credentials().value().username, "trader");
}

TEST_F(CredentialMigration, IncompleteCredentialsStoreNothingAndKeepTheFile) {
    // One value alone, or paired with an empty one, counts as incomplete. A usable username must
    // not be stored either, which the error about the username below shows.
    const char* const cases[] = {
        "[broker]\nbase_url = \"u\"\nusername = \"trader\"\n",
        "[broker]\nbase_url = \"u\"\npassword = \"pw\"\n",
        "[broker]\nbase_url = \"u\"\nusername = \"trader\"\npassword = \"\"\n",
        "[broker]\nbase_url = \"u\"\nusername = \"\"\npassword = \"pw\"\n",
    };
    for (const char* text : cases) {
        const auto path = dir_.write("config.toml", text);
        load(path);
        EXPECT_EQ(test::read_file(path), text);
        EXPECT_EQ(load_credentials().error().message(),
                  "Failed to load username from keyring: Required key not available")
            << text;
    }
}

// The store refuses the 40,000-byte password after it has taken the username, so the username
// stays behind. The untouched file still has both values for another attempt.
TEST_F(CredentialMigration, RefusedPasswordLeavesTheFileForTheNextLoad) {
    const std::string text = "[broker]\nbase_url = \"u\"\nusername = \"trader\"\npassword = \"" +
                             std::string(40000, 'p') + "\"\n";
    const auto path = dir_.write("config.toml", text);

    load(path);

    EXPECT_EQ(test::read_file(path), text);
    EXPECT_EQ(stored_username(), "trader");
    EXPECT_EQ(load_credentials().error().message(),
              "Failed to load password from keyring: Required key not available");
}

TEST_F(CredentialMigration, FailedRewriteKeepsTheFileAndTheStoredValues) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permission bits do not bind root";
    }
    const auto path = dir_.write("config.toml", kWithCredentials);
    // Without write permission on the directory no new file can be created beside the old one,
    // which makes the rewrite fail after the credentials were stored.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0500), 0);

    load(path);

    // Restored before the checks, so that entries in the directory can be removed again even if
    // one of them fails.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0700), 0);
    EXPECT_EQ(test::read_file(path), kWithCredentials);
    EXPECT_EQ(load_credentials().value().password, "  pass word ");
}

TEST_F(CredentialMigration, NewCredentialsInTheFileReplaceStoredOnes) {
    load(dir_.write("config.toml",
                    "[broker]\nbase_url = \"u\"\nusername = \"a\"\npassword = \"1\"\n"));
    load(dir_.write("config.toml",
                    "[broker]\nbase_url = \"u\"\nusername = \"b\"\npassword = \"2\"\n"));
    const auto credentials = load_credentials().value();
    EXPECT_EQ(credentials.username, "b");
    EXPECT_EQ(credentials.password, "2");
}

}  // namespace
}  // namespace quenda
