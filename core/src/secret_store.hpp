#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quenda {

/// Where a secret is filed: a service name and an account name within it.
struct EntryName {
    std::string_view service;
    std::string_view account;
};

/// Why a store gave no secret. `absent` tells "holds nothing" from a failing store; `message` is
/// the store's own text either way.
struct StoreError {
    bool absent = false;
    std::string message;

    friend bool operator==(const StoreError&, const StoreError&) = default;
};

/// One place that keeps secrets: the desktop's Secret Service or a kernel keyring.
class SecretStore {
  public:
    virtual ~SecretStore() = default;

    /// Stores `secret`, replacing an earlier one under the same name.
    virtual tl::expected<void, std::string> store(EntryName name,
                                                  std::string_view secret) const = 0;

    /// The stored secret.
    virtual tl::expected<std::string, StoreError> lookup(EntryName name) const = 0;

    /// Removes the entry; an entry that is not there is no error.
    virtual tl::expected<void, std::string> remove(EntryName name) const = 0;
};

}  // namespace quenda
