#pragma once

#include "tovarn/vault/items.hpp"

namespace tovarn::vault {

// Conflict handling, then re-sealing over `space`, as one report with the given key state.
[[nodiscard]] std::expected<AfterSync, VaultError> run_upkeep(const ItemSpace& space,
                                                              LocalStore& store, KeyChange key);

}  // namespace tovarn::vault
