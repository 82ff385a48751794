#pragma once

#include <gtest/gtest.h>

namespace quenda::test {

/// Gives the calling process (and whatever it starts later) credential stores of its own: a new
/// user namespace (the same user ids inside), so a new, empty persistent keyring; a new, empty
/// session keyring; and no session bus, so no Secret Service. No real credential entry is read or
/// written after it. The process must be single-threaded. Each call isolates again.
void isolate_credential_stores();

/// The same, once for the whole test program.
class IsolatedCredentialStores : public ::testing::Environment {
  public:
    void SetUp() override { isolate_credential_stores(); }
};

}  // namespace quenda::test
