#pragma once

#include "quenda/credentials.hpp"
#include "quenda/error.hpp"

namespace quenda {

/// Stores the login name, then the password, replacing earlier entries. A failure on the password
/// leaves the new login name stored. `Error::Config` "Failed to save username to keyring: {}"
/// (or password).
Result<void> save_credentials(const Credentials& credentials);

}  // namespace quenda
