#include "quenda/credentials.hpp"

#include <fmt/format.h>

#include "credential_store.hpp"
#include "keyring.hpp"

namespace quenda {
namespace {

/// The service name under which both entries live.
constexpr std::string_view kService = "quenda";

}  // namespace

Result<void> save_credentials(const Credentials& credentials) {
    if (auto stored = KeyringEntry(kService, "username").set_secret(credentials.username);
        !stored) {
        return fail(
            Error::config(fmt::format("Failed to save username to keyring: {}", stored.error())));
    }
    if (auto stored = KeyringEntry(kService, "password").set_secret(credentials.password);
        !stored) {
        return fail(
            Error::config(fmt::format("Failed to save password to keyring: {}", stored.error())));
    }
    return {};
}

Result<Credentials> load_credentials() {
    auto username = KeyringEntry(kService, "username").secret();
    if (!username) {
        return fail(Error::config(
            fmt::format("Failed to load username from keyring: {}", username.error())));
    }
    auto password = KeyringEntry(kService, "password").secret();
    if (!password) {
        return fail(Error::config(
            fmt::format("Failed to load password from keyring: {}", password.error())));
    }
    return Credentials{std::move(*username), std::move(*password)};
}

}  // namespace quenda
