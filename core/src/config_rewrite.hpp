#pragma once

#include <filesystem>

#include "quenda/config.hpp"
#include "quenda/error.hpp"

namespace quenda {

/// Replaces the configuration file at `path` with the serialisation of `config`. The text goes
/// to a temporary file in the same directory that is renamed over the original, so a crash or a
/// full disk leaves either the old or the new file. The original's permission bits are kept;
/// a symbolic link is kept and the file it points to is replaced.
/// Errors (`Error::Config`): "Failed to create config directory {}: {}",
/// "Failed to serialize config: {}", "Failed to write {}: {}".
Result<void> rewrite_config(const std::filesystem::path& path, const Config& config);

}  // namespace quenda
