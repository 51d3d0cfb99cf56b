#pragma once
// The steps of opening a SealedItem, shared by the keyring and the item spaces, which differ only
// in how a body that does not open names the key.

#include <cstdint>
#include <span>
#include <string_view>

#include "tovarn/vault/keyring.hpp"

namespace tovarn::vault::detail {

// Decodes the SealedItem, takes the key of its generation and opens it with the associated data
// of `label`, `id` and that generation; a failing tag is Damaged "does not open with {key_name}".
[[nodiscard]] Result<OpenedItem> open_sealed(const Keyring& keyring, std::string_view label,
                                             const proto::ItemId& id,
                                             std::span<const std::uint8_t> sealed,
                                             std::string_view key_name);

// The generation a SealedItem names, with the errors of SealedItem::decode.
[[nodiscard]] Result<std::uint32_t> sealed_generation(const proto::ItemId& id,
                                                      std::span<const std::uint8_t> sealed);

}  // namespace tovarn::vault::detail
