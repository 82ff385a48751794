#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dxtrade_sim {

/// A key pair and a self-signed certificate, in PEM.
struct SelfSigned {
    std::string certificate_pem;
    std::string private_key_pem;
};

/// Generates a fresh P-256 key and a certificate valid for one day, for `host_name` alone or, when
/// it is empty, for localhost and 127.0.0.1; nothing on failure.
std::optional<SelfSigned> make_self_signed(std::string_view host_name);

}  // namespace dxtrade_sim
