#pragma once

#include <gtest/gtest.h>

namespace quenda::test {

/// Gives the calling process (and whatever it starts later) kernel keyrings of its own: a new user
/// namespace (the same user ids inside), so a new, empty persistent keyring, and a new, empty
/// session keyring. The process must be single-threaded. Each call isolates again.
void isolate_kernel_keyrings();

/// The same, and no session bus, so no Secret Service: no real credential entry is read or
/// written after it.
void isolate_credential_stores();

/// The same, once for the whole test program.
class IsolatedCredentialStores : public ::testing::Environment {
  public:
    void SetUp() override { isolate_credential_stores(); }
};

}  // namespace quenda::test
