/*
 * Treats several secret stores as one, with the order of the span as their priority. Writing stops
 * at the first store that accepts and then clears the entry elsewhere; reading stops at the first
 * store that has it. An empty span gives the `kNoStore` text in both cases.
 */
#include "secret_stores.hpp"

#include <optional>

namespace quenda {
namespace {

constexpr std::string_view kNoStore = "no credential store available";

}  // namespace

tl::expected<void, std::string> store_in_first(std::span<const SecretStore* const> stores,
                                               EntryName name, std::string_view secret) {
    std::optional<std::string> first_refusal;
    for (std::size_t index = 0; index < stores.size(); ++index) {
        auto stored = stores[index]->store(name, secret);
        if (!stored) {
            // `value_or` keeps a refusal that is already recorded, so later ones do not replace
            // the first.
            first_refusal = first_refusal.value_or(stored.error());
            continue;
        }
        for (std::size_t other = 0; other < stores.size(); ++other) {
            if (other != index) {
                // A copy that cannot be removed is found after the new one (lower stores) or
                // belongs to a store that just failed (higher ones): nothing better to do.
                (void)stores[other]->remove(name);
            }
        }
        return {};
    }
    return tl::unexpected(first_refusal.value_or(std::string(kNoStore)));
}

tl::expected<std::string, std::string> lookup_in_order(std::span<const SecretStore* const> stores,
                                                       EntryName name) {
    std::optional<std::string> first_failure;
    std::string absent_text(kNoStore);
    for (const SecretStore* store : stores) {
        auto secret = store->lookup(name);
        if (secret) {
            return std::move(*secret);
        }
        // Failures outrank absences in the final error. If the stores answer absent "A", failure
        // "B", failure "C", the result is "B"; with absent "A", absent "B" it is "B".
        if (secret.error().absent) {
            absent_text = std::move(secret.error().message);
        } else if (!first_failure) {
            first_failure = std::move(secret.error().message);
        }
    }
    return tl::unexpected(first_failure.value_or(std::move(absent_text)));
}

}  // namespace quenda
