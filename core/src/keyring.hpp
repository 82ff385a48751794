#pragma once

#include <keyutils.h>

#include <optional>

#include "secret_store.hpp"

namespace quenda {

/// A keyring of the kernel key retention service. An entry is a key of type "user" described as
/// "service:account". Errors are the system's own message text.
class KernelKeyring final : public SecretStore {
  public:
    /// The user's persistent keyring: it outlives logouts and expires after
    /// /proc/sys/kernel/keys/persistent_keyring_expiry seconds without use (3 days by default).
    /// Absent when the kernel offers none.
    static std::optional<KernelKeyring> persistent();

    /// The session keyring of the calling process.
    static KernelKeyring session();

    /// Stores `secret` (at most 32767 bytes, not empty).
    tl::expected<void, std::string> store(EntryName name, std::string_view secret) const override;
    tl::expected<std::string, StoreError> lookup(EntryName name) const override;
    tl::expected<void, std::string> remove(EntryName name) const override;

  private:
    explicit KernelKeyring(key_serial_t keyring) : keyring_(keyring) {}

    key_serial_t keyring_;
};

}  // namespace quenda
