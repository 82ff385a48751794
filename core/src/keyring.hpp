#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quenda {

/// One secret in the kernel key retention service, addressed by service and account name: a key
/// of type "user" described as "service:account" in the session keyring. Errors are the
/// system's own message text.
class KeyringEntry {
  public:
    KeyringEntry(std::string_view service, std::string_view account);

    /// Stores `secret` (at most 32767 bytes, not empty), replacing an earlier one.
    tl::expected<void, std::string> set_secret(std::string_view secret) const;

    /// Searches the session keyring for the key and reads its payload.
    tl::expected<std::string, std::string> secret() const;

    const std::string& description() const { return description_; }

  private:
    std::string description_;
};

}  // namespace quenda
