#pragma once

#include <string>

#include "quenda/error.hpp"

namespace quenda {

/// DXtrade login name and password as kept in the credential store (service "quenda").
struct Credentials {
    std::string username;
    std::string password;
};

/// Reads both entries; `Error::Config` "Failed to load username from keyring: {}" (or password).
Result<Credentials> load_credentials();

}  // namespace quenda
