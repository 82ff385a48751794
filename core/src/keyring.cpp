#include "keyring.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace quenda {
namespace {

constexpr const char* kKeyType = "user";

std::string system_error_text() {
    return std::system_category().message(errno);
}

std::string description(EntryName name) {
    return std::string(name.service) + ":" + std::string(name.account);
}

/// The serial of the key `name` in `keyring`, or -1 with errno set. Serials are 32 bits wide;
/// keyctl_search returns them as a long.
key_serial_t search(key_serial_t keyring, EntryName name) {
    return static_cast<key_serial_t>(
        keyctl_search(keyring, kKeyType, description(name).c_str(), 0));
}

}  // namespace

std::optional<KernelKeyring> KernelKeyring::persistent() {
    // The persistent keyring is linked into the process keyring, which ends with the process:
    // searches of the session keyring never reach it by accident.
    const long keyring = keyctl_get_persistent(-1, KEY_SPEC_PROCESS_KEYRING);
    if (keyring < 0) {
        return std::nullopt;
    }
    return KernelKeyring(static_cast<key_serial_t>(keyring));
}

KernelKeyring KernelKeyring::session() {
    return KernelKeyring(KEY_SPEC_SESSION_KEYRING);
}

tl::expected<void, std::string> KernelKeyring::store(EntryName name,
                                                     std::string_view secret) const {
    // add_key replaces the payload of a key with the same type and description in the keyring.
    if (add_key(kKeyType, description(name).c_str(), secret.data(), secret.size(), keyring_) < 0) {
        return tl::unexpected(system_error_text());
    }
    return {};
}

tl::expected<std::string, StoreError> KernelKeyring::lookup(EntryName name) const {
    const key_serial_t key = search(keyring_, name);
    if (key < 0) {
        return tl::unexpected(StoreError{errno == ENOKEY, system_error_text()});
    }
    void* buffer = nullptr;
    const long length = keyctl_read_alloc(key, &buffer);
    if (length < 0) {
        return tl::unexpected(StoreError{false, system_error_text()});
    }
    std::string secret(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
    explicit_bzero(buffer, static_cast<std::size_t>(length));
    std::free(buffer);
    return secret;
}

tl::expected<void, std::string> KernelKeyring::remove(EntryName name) const {
    const key_serial_t key = search(keyring_, name);
    if (key < 0) {
        if (errno == ENOKEY) {
            return {};
        }
        return tl::unexpected(system_error_text());
    }
    // Only a key linked into this keyring itself is taken out; one reached through a nested
    // keyring belongs to that keyring.
    if (keyctl_unlink(key, keyring_) < 0 && errno != ENOENT) {
        return tl::unexpected(system_error_text());
    }
    return {};
}

}  // namespace quenda
