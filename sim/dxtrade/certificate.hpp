#pragma once

#include <optional>
#include <string>

namespace dxtrade_sim {

/// A key pair and a self-signed certificate for localhost and 127.0.0.1, in PEM.
struct SelfSigned {
    std::string certificate_pem;
    std::string private_key_pem;
};

/// Generates a fresh P-256 key and a certificate valid for one day; nothing on failure.
std::optional<SelfSigned> make_self_signed();

}  // namespace dxtrade_sim
