#pragma once
// Padlocks: an account's X25519 key pair on one server. Anyone can lock bytes into a padlock
// with its public key; only the account opens them. Each lock takes a fresh ephemeral key,
// X25519 with the recipient's key, HKDF-SHA256 to a 32-byte key and XChaCha20-Poly1305.
//
// A lock, a keyring copy or a locked item, is laid out as format byte 1, the ephemeral public
// key (32), the nonce (24), then the ciphertext with its tag to the end.

#include <cstdint>
#include <span>
#include <string_view>

#include "tovarn/proto/public_key.hpp"
#include "tovarn/vault/crypto.hpp"
#include "tovarn/vault/keyring.hpp"

namespace tovarn::vault {

struct Padlock {
  static constexpr std::uint8_t kLockFormat = 1;
  // The format byte, the ephemeral key, the nonce and the tag.
  static constexpr std::size_t kLockOverhead = 1 + proto::PublicKey::kSize + kNonceSize + kTagSize;

  Key secret;
  proto::PublicKey public_key;  // X25519 of the secret and the base point

  [[nodiscard]] static Result<Padlock> generate();
  [[nodiscard]] static Padlock from_secret(const Key& secret);

  // The keyring locked into this padlock for `expected_generation`; every refusal but a bad
  // ephemeral key is VaultError::Copy.
  [[nodiscard]] Result<Keyring> open_keyring_copy(std::uint32_t expected_generation,
                                                  std::span<const std::uint8_t> copy) const;
  // The plain text of an item locked into this padlock under `label` for item `id`.
  [[nodiscard]] Result<base::SecretBytes> open_item(std::string_view label, const proto::ItemId& id,
                                                    std::span<const std::uint8_t> locked) const;
};

namespace padlock {

// X25519 of a secret and a public key; an all-zero result (a low-order public key) is
// VaultError::BadPadlock.
[[nodiscard]] Result<Key> agree(const Key& secret, const proto::PublicKey& public_key);

// HKDF-SHA256: salt the ephemeral then the recipient's public key, input the shared secret,
// info the label; 32 bytes out.
[[nodiscard]] Key derive_key(const proto::PublicKey& ephemeral, const proto::PublicKey& recipient,
                             const Key& shared_secret, std::string_view label);

// The keyring-copy label, the recipient's public key, the generation as u32 little-endian.
[[nodiscard]] wire::Bytes copy_associated_data(const proto::PublicKey& recipient,
                                               std::uint32_t generation);
// The label, the recipient's public key, the item id.
[[nodiscard]] wire::Bytes item_associated_data(std::string_view label,
                                               const proto::PublicKey& recipient,
                                               const proto::ItemId& id);

// `keyring` locked for the recipient, bound to its newest generation.
[[nodiscard]] Result<wire::Bytes> lock_keyring(const proto::PublicKey& recipient,
                                               const Keyring& keyring);
// `plain` locked for the recipient under `label`, bound to item `id`.
[[nodiscard]] Result<wire::Bytes> lock_item(const proto::PublicKey& recipient,
                                            std::string_view label, const proto::ItemId& id,
                                            std::span<const std::uint8_t> plain);

}  // namespace padlock
}  // namespace tovarn::vault
