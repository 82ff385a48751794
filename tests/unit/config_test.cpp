/*
 * Checks how the configuration file is located and loaded, from the HOME variable to the final
 * error text. Path tests change HOME and, in one case, the working directory, both of which belong
 * to the whole process and have to be put back. Load tests write small files into a temporary
 * directory and follow Config::load through its stages: finding the file, reading it under a size
 * cap as UTF-8, and parsing it. The error prefix tells which stage failed.
 */
#include "quenda/config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace quenda {
namespace {

namespace fs = std::filesystem;

/// Sets HOME for one test and restores it afterwards.
class HomeGuard {
  public:
    // A null value unsets HOME for the test. The old value is copied before the change, because
    // the pointer from getenv may no longer be valid after setenv or unsetenv.
    explicit HomeGuard(const char* value) {
        if (const char* old = std::getenv("HOME")) {
            saved_ = old;
        }
        if (value != nullptr) {
            ::setenv("HOME", value, 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    // An empty saved_ means HOME was unset before, which is restored as unset rather than as an
    // empty string.
    ~HomeGuard() {
        if (saved_) {
            ::setenv("HOME", saved_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    // A copy would restore HOME a second time, possibly after another guard has changed it.
    HomeGuard(const HomeGuard&) = delete;
    HomeGuard& operator=(const HomeGuard&) = delete;

  private:
    std::optional<std::string> saved_;
};

const Error kNoHome = Error::config("Cannot determine home directory");

TEST(ConfigPath, JoinsHomeWithTheConfigLocation) {
    HomeGuard home("/home/trader");
    EXPECT_EQ(default_config_path().value(), fs::path("/home/trader/.config/quenda/config.toml"));
}

TEST(ConfigPath, UnsetInvalidEmptyOrRelativeHomeIsAnError) {
    // A configuration planted under the working directory is never picked up through HOME.
    test::TempDir dir;
    // The two planted files sit where a relative HOME would lead: "." reaches this one, while
    // "home" and "./home" reach the next. If a relative value were accepted, load would succeed
    // and the error checks below would not hold.
    dir.write(".config/quenda/config.toml", "[broker]\nbase_url = \"https://planted.example\"\n");
    dir.write("home/.config/quenda/config.toml",
              "[broker]\nbase_url = \"https://planted.example\"\n");
    // The working directory is shared by the whole process. The loop uses EXPECT, not ASSERT, so a
    // failed comparison still reaches the line that restores it.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    // The cast gives every element the type const char*, without which the list has no common
    // type. The byte 0xff never occurs in UTF-8, which makes the second value invalid text
    // although it is an absolute path.
    for (const char* value :
         {static_cast<const char*>(nullptr), "/home/\xff", "", "home", "./home", "."}) {
        HomeGuard home(value);
        // A std::string must not be built from a null pointer, so the unset case gets a label of
        // its own.
        const std::string shown = value == nullptr ? "(unset)" : value;
        EXPECT_EQ(default_config_path().error(), kNoHome) << shown;
        EXPECT_EQ(Config::load(std::nullopt).error(), kNoHome) << shown;
    }
    fs::current_path(before);
}

TEST(ConfigLoad, WithoutPathReadsTheFileUnderHome) {
    test::TempDir dir;
    dir.write(".config/quenda/config.toml", "[broker]\nbase_url = \"https://dx.example\"\n");
    HomeGuard home(dir.path().c_str());
    const auto config = Config::load(std::nullopt);
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(config->broker.base_url, "https://dx.example");
}

TEST(ConfigLoad, MissingFileNamesTheExampleAndCreatesNothing) {
    test::TempDir dir;
    const std::string cases[] = {
        (dir.path() / "config.toml").string(),
        (dir.path() / "no" / "such" / "dir" / "config.toml").string(),
        "",
    };
    for (const auto& path : cases) {
        const auto config = Config::load(path);
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().display(), "config error: Config file not found: " + path +
                                                ". Copy config.example.toml to " + path);
    }
    // Neither a file nor the missing parent directories may appear as a side effect of a failed
    // load.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // From here the path comes from HOME, and the message must show the fully joined path, not the
    // fact that none was given.
    HomeGuard home(dir.path().c_str());
    const std::string default_path = (dir.path() / ".config/quenda/config.toml").string();
    EXPECT_EQ(Config::load(std::nullopt).error(),
              Error::config("Config file not found: " + default_path +
                            ". Copy config.example.toml to " + default_path));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Opening follows the link and finds nothing. The message names the link, which is the path the
// user gave, and not its absent target.
TEST(ConfigLoad, DanglingSymbolicLinkIsNotFound) {
    test::TempDir dir;
    const auto link = dir.path() / "config.toml";
    fs::create_symlink(dir.path() / "gone.toml", link);
    EXPECT_EQ(Config::load(link.string()).error().message(),
              "Config file not found: " + link.string() + ". Copy config.example.toml to " +
                  link.string());
}

TEST(ConfigLoad, ReadFailuresCarryTheSystemText) {
    test::TempDir dir;
    // On Linux a directory can be opened for reading, and only the read itself fails with this
    // text.
    const auto directory = dir.path() / "config.toml";
    fs::create_directory(directory);
    EXPECT_EQ(Config::load(directory.string()).error(),
              Error::config("Failed to read " + directory.string() + ": Is a directory"));

    // 0xc3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so the content is
    // rejected before parsing.
    const auto binary = dir.write("binary.toml", "[broker]\nbase_url = \"\xc3\x28\"\n");
    EXPECT_EQ(Config::load(binary.string()).error(),
              Error::config("Failed to read " + binary.string() +
                            ": stream did not contain valid UTF-8"));
}

TEST(ConfigLoad, ReadsUpToTheCapAndRefusesLargerInput) {
    test::TempDir dir;
    // Past the cap by one byte: refused without reading further.
    const auto large = dir.write("large.toml", "");
    // Growing a file this way fills it with zero bytes. The size is 16 * 1048576 + 1 = 16777217
    // bytes, one more than allowed.
    fs::resize_file(large, (std::size_t{16} << 20) + 1);
    EXPECT_EQ(Config::load(large.string()).error(),
              Error::config("Failed to read " + large.string() + ": file is larger than 16 MiB"));

    // An endless stream ends at the cap too.
    EXPECT_EQ(Config::load("/dev/zero").error(),
              Error::config("Failed to read /dev/zero: file is larger than 16 MiB"));

    // A file of exactly the cap is read (and then parsed).
    const auto exact = dir.write("exact.toml", "[broker]\nbase_url = \"u\"\n#");
    // The padding falls into the comment opened by '#', and TOML forbids NUL characters there. The
    // parse error is thus the proof that all 16777216 bytes passed the size check.
    fs::resize_file(exact, std::size_t{16} << 20);
    const auto padded = Config::load(exact.string());
    ASSERT_FALSE(padded);
    // rfind with position 0 can match only at the start, so a result of 0 means that the message
    // begins with this prefix.
    EXPECT_EQ(padded.error().message().rfind("Failed to parse " + exact.string(), 0), 0u)
        << padded.error().message();
}

TEST(ConfigLoad, UnreadableFileIsAReadError) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permission bits do not bind root";
    }
    test::TempDir dir;
    const auto path = dir.write("config.toml", "[broker]\nbase_url = \"u\"\n");
    // With no permission bits the file is still found, so the error must be a read failure and not
    // the missing-file advice.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    EXPECT_EQ(Config::load(path.string()).error(),
              Error::config("Failed to read " + path.string() + ": Permission denied"));
}

TEST(ConfigLoad, ParseFailuresWrapTheReadersMessage) {
    test::TempDir dir;
    const auto path = dir.write("config.toml", "[account]\nallow_live = true\n");
    EXPECT_EQ(Config::load(path.string()).error().display(),
              "config error: Failed to parse " + path.string() + ": missing field `broker`");

    dir.write("config.toml", "[broker]\nbase_url = \"u\"\nbroker_type = \"IBKR\"\n");
    EXPECT_EQ(Config::load(path.string()).error().message(),
              "Failed to parse " + path.string() +
                  ": unknown variant `IBKR`, expected `dxtrade` or `ibkr` at line 3, column 15");

    dir.write("config.toml", "[broker\n");
    const auto syntax = Config::load(path.string());
    ASSERT_FALSE(syntax);
    EXPECT_EQ(syntax.error().kind(), Error::Kind::Config);
    // Only the prefix is compared here, which leaves the wording of the syntax error itself open.
    EXPECT_EQ(syntax.error().message().rfind("Failed to parse " + path.string() + ": ", 0), 0u)
        << syntax.error().message();
}

}  // namespace
}  // namespace quenda
