#pragma once

#include <optional>

#include "secret_store.hpp"

namespace quenda {

/// The desktop's Secret Service (GNOME Keyring, KWallet) through libsecret: one item per entry in
/// the default collection, with the attributes "service" and "account". A locked collection
/// makes the service ask the user to unlock it.
class SecretService final : public SecretStore {
  public:
    /// Present when a session bus is configured and answers, and a Secret Service runs on it or
    /// can be started by it. Never starts a bus of its own.
    static std::optional<SecretService> offered();

    tl::expected<void, std::string> store(EntryName name, std::string_view secret) const override;
    tl::expected<std::string, StoreError> lookup(EntryName name) const override;
    tl::expected<void, std::string> remove(EntryName name) const override;

  private:
    SecretService() = default;
};

}  // namespace quenda
