/*
 * Exercises rewrite_config on real files in temporary directories. The tests put an old file in
 * place, rewrite it with one fixed record and read the result back through serialize_config and
 * parse_config. They then check what surrounds the content: permission bits, a symbolic link on
 * the way, and the names left in the directory. The failure cases compare whole error texts,
 * system message included.
 */
#include "config_rewrite.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config_parse.hpp"
#include "config_serialize.hpp"
#include "temp_dir.hpp"

namespace quenda {
namespace {

namespace fs = std::filesystem;

// The serializer leaves out the broker user name and password, so a sample that set them would not
// compare equal after being written and parsed back.
Config sample() {
    Config config;
    config.broker.base_url = "https://dx.example";
    config.hotkeys.clear();
    config.theme = "light";
    return config;
}

// directory_iterator yields entries in no specified order, so the names are sorted to allow
// comparison with a literal list.
std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// lstat does not follow a symbolic link, so pass the target to learn its mode. The mask drops the
// file type and keeps the permission, setuid, setgid and sticky bits.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

TEST(ConfigRewrite, ReplacesTheFileKeepingItsPermissionBitsAndNoLeftovers) {
    // 0400 denies writing even to the owner, so outside root a plain open of the old file for
    // writing would fail here.
    for (const mode_t mode : {0600, 0640, 0644, 0400}) {
        test::TempDir dir;
        const auto path = dir.write("config.toml", "# old\n[broker]\nbase_url = \"x\"\n");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);

        ASSERT_TRUE(rewrite_config(path, sample()));

        EXPECT_EQ(test::read_file(path), serialize_config(sample()).value());
        EXPECT_EQ(parse_config(test::read_file(path)).value(), sample());
        EXPECT_EQ(mode_of(path), mode);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.toml"});
    }
}

TEST(ConfigRewrite, ReplacesTheTargetOfASymbolicLinkAndKeepsTheLink) {
    test::TempDir dir;
    const auto target = dir.write("dotfiles/quenda.toml", "[broker]\nbase_url = \"x\"\n");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    fs::create_directories(dir.path() / "home");
    const auto link = dir.path() / "home" / "config.toml";
    // The relative target resolves from the directory of the link, home, not from the working
    // directory. It must survive the rewrite letter for letter.
    fs::create_symlink("../dotfiles/quenda.toml", link);

    ASSERT_TRUE(rewrite_config(link, sample()));

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "../dotfiles/quenda.toml");
    EXPECT_EQ(parse_config(test::read_file(target)).value(), sample());
    EXPECT_EQ(mode_of(target), 0640);
    // A temporary file could be left beside the link or beside its target, so both directories are
    // listed.
    EXPECT_EQ(names_in(dir.path() / "home"), std::vector<std::string>{"config.toml"});
    EXPECT_EQ(names_in(dir.path() / "dotfiles"), std::vector<std::string>{"quenda.toml"});
}

TEST(ConfigRewrite, FailuresNameThePathAndLeaveNoTemporaryFile) {
    test::TempDir dir;
    // A regular file stands where the parent directory should be, so the failure comes from the
    // directory step, before any writing.
    const auto blocker = dir.write("file", "not a directory");
    const auto in_file = blocker / "config.toml";
    auto failed = rewrite_config(in_file, sample());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), Error::config("Failed to create config directory " +
                                            blocker.string() + ": Not a directory"));

    const auto directory = dir.path() / "config.toml";
    fs::create_directory(directory);
    failed = rewrite_config(directory, sample());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              Error::config("Failed to write " + directory.string() + ": Is a directory"));

    // The parent exists but the file does not: rewriting replaces an existing file and does not
    // create a new one.
    const auto missing = dir.path() / "missing.toml";
    failed = rewrite_config(missing, sample());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              Error::config("Failed to write " + missing.string() + ": No such file or directory"));

    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"config.toml", "file"}));
}

TEST(ConfigRewrite, UnwritableDirectoryLeavesTheFileAsItWas) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permission bits do not bind root";
    }
    test::TempDir dir;
    const auto path = dir.write("config.toml", "[broker]\nbase_url = \"x\"\n");
    // Mode 0500 still lets the directory be entered and listed, but no entry can be created,
    // renamed or removed in it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    const auto failed = rewrite_config(path, sample());
    // Write access comes back before the result is checked, because a failing ASSERT returns at
    // once and would leave a directory that cannot be emptied.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              Error::config("Failed to write " + path.string() + ": Permission denied"));
    EXPECT_EQ(test::read_file(path), "[broker]\nbase_url = \"x\"\n");
}

}  // namespace
}  // namespace quenda
