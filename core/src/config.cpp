#include "quenda/config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "config_parse.hpp"
#include "config_rewrite.hpp"
#include "credential_store.hpp"
#include "quenda/limits.hpp"
#include "utf8.hpp"

namespace quenda {
namespace {

namespace fs = std::filesystem;

/// The whole file as text, or the system's error text. Reads until the end (so pipes and FIFOs
/// work) but no further than `limits::kConfigFileBytes`.
tl::expected<std::string, std::string> read_text(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return tl::unexpected(std::system_category().message(errno));
    }
    std::string text;
    char buffer[16384];
    while (true) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            const int error = errno;
            ::close(fd);
            return tl::unexpected(std::system_category().message(error));
        }
        if (count == 0) {
            break;
        }
        if (static_cast<std::size_t>(count) > limits::kConfigFileBytes - text.size()) {
            ::close(fd);
            return tl::unexpected(
                fmt::format("file is larger than {} MiB", limits::kConfigFileBytes >> 20));
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    if (!is_valid_utf8(text)) {
        return tl::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    return text;
}

/// Moves a login name and password found in the file into the credential store and rewrites the
/// file without them. The record loses both keys whatever happens.
Result<void> migrate_credentials(Config& config, const fs::path& path) {
    auto username = std::exchange(config.broker.username, std::nullopt);
    auto password = std::exchange(config.broker.password, std::nullopt);
    if (!username || !password || username->empty() || password->empty()) {
        return {};
    }
    if (auto saved = save_credentials({std::move(*username), std::move(*password)}); !saved) {
        return saved;
    }
    return rewrite_config(path, config);
}

}  // namespace

std::vector<HotkeyBinding> default_hotkeys() {
    return {
        {"Shift+!", "limit_buy", 1.0, std::nullopt},
        {"Shift+@", "limit_buy", 2.0, std::nullopt},
        {"Alt+1", "limit_sell", 1.0, 0.05},
        {"Alt+2", "limit_sell", 2.0, 0.05},
        {"Shift+C", "close_half", std::nullopt, std::nullopt},
        {"Shift+X", "close_position", std::nullopt, std::nullopt},
    };
}

Result<fs::path> default_config_path() {
    // An empty or relative HOME would resolve against the working directory, where anyone's
    // checkout could plant a configuration that sends the stored credentials elsewhere.
    const auto home = env_text("HOME");
    if (!home || !fs::path(*home).is_absolute()) {
        return fail(Error::config("Cannot determine home directory"));
    }
    return fs::path(*home) / ".config" / "quenda" / "config.toml";
}

Result<Config> Config::load(const std::optional<std::string>& path) {
    fs::path resolved;
    if (path) {
        resolved = *path;
    } else {
        auto home_path = default_config_path();
        if (!home_path) {
            return fail(home_path.error());
        }
        resolved = std::move(*home_path);
    }
    const std::string shown = resolved.string();

    std::error_code inspected;
    (void)fs::status(resolved, inspected);
    if (inspected) {
        return fail(Error::config(fmt::format(
            "Config file not found: {}. Copy config.example.toml to {}", shown, shown)));
    }
    auto text = read_text(resolved);
    if (!text) {
        return fail(Error::config(fmt::format("Failed to read {}: {}", shown, text.error())));
    }
    auto config = parse_config(*text);
    if (!config) {
        return fail(Error::config(fmt::format("Failed to parse {}: {}", shown, config.error())));
    }
    // A failed migration leaves the keys in the file, so the next load tries again.
    (void)migrate_credentials(*config, resolved);
    return std::move(*config);
}

}  // namespace quenda
