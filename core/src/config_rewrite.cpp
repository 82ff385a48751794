/*
 * Writes a `Config` back over its file without leaving a half-written one in place.
 * `rewrite_config` resolves a symbolic link, serialises the record, and only then lets
 * `replace_file` build a temporary file and rename it over the target; a failure up to the rename
 * leaves the old file untouched. The inner helpers report through errno, which `rewrite_config`
 * turns into text.
 */
#include "config_rewrite.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "config_serialize.hpp"

namespace quenda {
namespace {

namespace fs = std::filesystem;

/// The file a write to `path` should replace: the final target when `path` is a symbolic link.
fs::path write_target(const fs::path& path) {
    std::error_code error;
    if (fs::is_symlink(path, error)) {
        fs::path target = fs::canonical(path, error);
        if (!error) {
            return target;
        }
    }
    // Also reached by a link that cannot be resolved; `replace_file` then fails at its `stat`, and
    // the link stays.
    return path;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

/// Writes `text` to a new file in `directory` (that of `target`) with `target`'s permission bits,
/// flushes it and renames it over `target`. Returns 0 or the errno of the step that failed.
int replace_file(const fs::path& target, const fs::path& directory, std::string_view text) {
    struct stat original {};
    if (::stat(target.c_str(), &original) != 0) {
        return errno;
    }
    // Rename works only within one file system, hence the target's own directory. `mkostemp` fills
    // in the X's in place, so the string then holds the real name.
    std::string temporary = (directory / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    // `mkostemp` creates the file readable by its owner alone; the mask drops the file-type bits,
    // so 0100640 becomes 0640. Flushing before the rename keeps the new name from pointing at
    // unwritten data after a crash.
    if (::fchmod(fd, original.st_mode & 07777) != 0 || !write_all(fd, text) || ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    // Make the rename itself durable.
    const int directory_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_fd >= 0) {
        ::fsync(directory_fd);
        ::close(directory_fd);
    }
    return 0;
}

}  // namespace

Result<void> rewrite_config(const fs::path& path, const Config& config) {
    const fs::path target = write_target(path);
    // "config.toml" alone has an empty parent path, which could not be opened or created.
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code created;
    fs::create_directories(directory, created);
    if (created) {
        return fail(Error::config(fmt::format("Failed to create config directory {}: {}",
                                              directory.string(), created.message())));
    }
    const auto text = serialize_config(config);
    if (!text) {
        return fail(Error::config(fmt::format("Failed to serialize config: {}", text.error())));
    }
    if (const int error = replace_file(target, directory, *text); error != 0) {
        return fail(Error::config(fmt::format("Failed to write {}: {}", target.string(),
                                              std::system_category().message(error))));
    }
    return {};
}

}  // namespace quenda
