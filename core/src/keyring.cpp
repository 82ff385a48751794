#include "keyring.hpp"

#include <keyutils.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace quenda {
namespace {

constexpr const char* kKeyType = "user";

tl::unexpected<std::string> system_error_text() {
    return tl::unexpected(std::system_category().message(errno));
}

}  // namespace

KeyringEntry::KeyringEntry(std::string_view service, std::string_view account)
    : description_(std::string(service) + ":" + std::string(account)) {}

tl::expected<void, std::string> KeyringEntry::set_secret(std::string_view secret) const {
    // add_key replaces the payload of a key with the same type and description in the keyring.
    if (add_key(kKeyType, description_.c_str(), secret.data(), secret.size(),
                KEY_SPEC_SESSION_KEYRING) < 0) {
        return system_error_text();
    }
    return {};
}

tl::expected<std::string, std::string> KeyringEntry::secret() const {
    const key_serial_t key =
        keyctl_search(KEY_SPEC_SESSION_KEYRING, kKeyType, description_.c_str(), 0);
    if (key < 0) {
        return system_error_text();
    }
    void* buffer = nullptr;
    const long length = keyctl_read_alloc(key, &buffer);
    if (length < 0) {
        return system_error_text();
    }
    std::string secret(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
    explicit_bzero(buffer, static_cast<std::size_t>(length));
    std::free(buffer);
    return secret;
}

}  // namespace quenda
