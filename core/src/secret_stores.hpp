#pragma once

#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "secret_store.hpp"

namespace quenda {

/// Stores `secret` in the first of `stores` that accepts it and removes the entry from the
/// others, so that a lookup in the same order finds the new value and no stale copy is left.
/// Error: the refusal of the first store when none accepts it.
tl::expected<void, std::string> store_in_first(std::span<const SecretStore* const> stores,
                                               EntryName name, std::string_view secret);

/// The secret from the first of `stores` that holds it; a failing store is passed over. Error:
/// the first failure when no store holds it, or else the last store's text for an absent entry.
tl::expected<std::string, std::string> lookup_in_order(std::span<const SecretStore* const> stores,
                                                       EntryName name);

}  // namespace quenda
