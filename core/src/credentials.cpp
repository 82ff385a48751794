/*
 * Saves and loads the login name and password as two separate entries in the secret stores this
 * session offers. Each call builds a fresh `CredentialStores`, which probes the stores and lists
 * them in order of preference, then passes that list to the shared store and lookup helpers. The
 * first entry that fails ends the call with a config error naming it, so a load returns both
 * values or none.
 */
#include "quenda/credentials.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "credential_store.hpp"
#include "keyring.hpp"
#include "secret_service.hpp"
#include "secret_stores.hpp"

namespace quenda {
namespace {

/// The service name under which both entries live.
constexpr std::string_view kService = "quenda";

/// The stores this session offers, most lasting first: the desktop's Secret Service, the user's
/// persistent kernel keyring, the session keyring (where earlier versions kept the entries).
class CredentialStores {
  public:
    CredentialStores()
        : secret_service_(SecretService::offered()),
          persistent_(KernelKeyring::persistent()),
          session_(KernelKeyring::session()) {
        // Stores that are absent stay out of the list; the session keyring is appended without a
        // check, so the list is never empty.
        if (secret_service_) {
            order_.push_back(&*secret_service_);
        }
        if (persistent_) {
            order_.push_back(&*persistent_);
        }
        order_.push_back(&session_);
    }
    // `order_` holds pointers to this object's own members, so a copied list would point into the
    // original and dangle once that is gone.
    CredentialStores(const CredentialStores&) = delete;
    CredentialStores& operator=(const CredentialStores&) = delete;

    std::span<const SecretStore* const> in_order() const { return order_; }

  private:
    std::optional<SecretService> secret_service_;
    std::optional<KernelKeyring> persistent_;
    KernelKeyring session_;
    std::vector<const SecretStore*> order_;
};

}  // namespace

Result<void> save_credentials(const Credentials& credentials) {
    const CredentialStores stores;
    if (auto stored =
            store_in_first(stores.in_order(), {kService, "username"}, credentials.username);
        !stored) {
        return fail(
            Error::config(fmt::format("Failed to save username to keyring: {}", stored.error())));
    }
    if (auto stored =
            store_in_first(stores.in_order(), {kService, "password"}, credentials.password);
        !stored) {
        return fail(
            Error::config(fmt::format("Failed to save password to keyring: {}", stored.error())));
    }
    return {};
}

Result<Credentials> load_credentials() {
    const CredentialStores stores;
    auto username = lookup_in_order(stores.in_order(), {kService, "username"});
    if (!username) {
        return fail(Error::config(
            fmt::format("Failed to load username from keyring: {}", username.error())));
    }
    auto password = lookup_in_order(stores.in_order(), {kService, "password"});
    if (!password) {
        return fail(Error::config(
            fmt::format("Failed to load password from keyring: {}", password.error())));
    }
    return Credentials{std::move(*username), std::move(*password)};
}

}  // namespace quenda
