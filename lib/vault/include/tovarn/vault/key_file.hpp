#pragma once
// The vault key item: the vault keyring sealed under the key derived from the master password,
// behind a header with the derivation's parameters and salt.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tovarn/vault/crypto.hpp"
#include "tovarn/vault/keyring.hpp"

namespace tovarn::vault {

struct VaultKeyFile {
  static constexpr std::uint8_t kVersion = 1;
  static constexpr std::uint8_t kArgon2id = 1;  // Argon2id, version 0x13, 32-byte output
  static constexpr std::size_t kHeaderSize = 30;

  KdfParams params;
  Salt salt{};
  Nonce nonce{};
  wire::Bytes ciphertext;

  // Version, key-derivation id, memory, passes, lanes, salt.
  [[nodiscard]] static std::array<std::uint8_t, kHeaderSize> header(const KdfParams& params,
                                                                    const Salt& salt);
  // The key item's label, then the header: a changed parameter or salt makes the item not open.
  [[nodiscard]] static wire::Bytes associated_data(const KdfParams& params, const Salt& salt);

  [[nodiscard]] wire::Bytes encode() const;
  // Errors carry the all-zero id. The parameters are not range-checked here: derive_key does
  // that before any work.
  [[nodiscard]] static Result<VaultKeyFile> decode(std::span<const std::uint8_t> bytes);

  // The encoded item holding `keyring` sealed under `derived_key`.
  [[nodiscard]] static Result<wire::Bytes> seal(const Key& derived_key, const KdfParams& params,
                                                const Salt& salt, const Keyring& keyring);
  // The keyring; nothing when it does not open (a wrong password or changed bytes); Damaged
  // when it opens but holds no valid keyring.
  [[nodiscard]] Result<std::optional<Keyring>> open(const Key& derived_key) const;

  friend bool operator==(const VaultKeyFile&, const VaultKeyFile&) = default;
};

}  // namespace tovarn::vault
