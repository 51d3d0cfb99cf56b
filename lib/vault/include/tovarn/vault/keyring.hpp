#pragma once
// Keyrings (numbered keys, the newest seals, any opens) and the sealed form of one item.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/proto/item.hpp"
#include "tovarn/proto/messages.hpp"
#include "tovarn/vault/crypto.hpp"

namespace tovarn::vault {

// The id that keyrings and the vault key item report in their errors.
inline constexpr ItemId kZeroId{};

struct KeyringKey {
  std::uint32_t generation = 0;
  Key key;
  friend bool operator==(const KeyringKey&, const KeyringKey&) = default;
};

// What opening a sealed item gives: its plain text and the generation whose key opened it.
struct OpenedItem {
  std::uint32_t generation = 0;
  base::SecretBytes plain;
};

// Never empty; generations strictly rising from at least 1. Each key wipes itself.
class Keyring {
 public:
  // The one key at generation 1.
  explicit Keyring(const Key& key);

  [[nodiscard]] static std::expected<Keyring, VaultError> new_random();

  [[nodiscard]] const KeyringKey& newest() const { return keys_.back(); }
  [[nodiscard]] std::uint32_t generation() const { return keys_.back().generation; }
  [[nodiscard]] std::span<const KeyringKey> keys() const { return keys_; }
  // The key of that generation, if the keyring holds it.
  [[nodiscard]] const Key* find(std::uint32_t generation) const;

  // A copy with `key` added at the newest generation plus one; this keyring stays as it is.
  // A keyring taken from elsewhere may already be at generation 4294967295, which has no
  // successor: that is refused as Damaged with the all-zero id.
  [[nodiscard]] std::expected<Keyring, VaultError> with_new_key(const Key& key) const;

  // A u32 count, then per key its u32 generation and its 32 bytes.
  [[nodiscard]] base::SecretBytes encode() const;
  [[nodiscard]] base::SecretBytes to_bytes() const { return encode(); }
  // Refuses an empty list, generations not strictly rising from 1, short input and leftovers,
  // as Damaged with the all-zero id.
  [[nodiscard]] static std::expected<Keyring, VaultError> decode(
      std::span<const std::uint8_t> bytes);
  [[nodiscard]] static std::expected<Keyring, VaultError> from_bytes(
      std::span<const std::uint8_t> bytes) {
    return decode(bytes);
  }
  // The server's shared keys in the server's order, unsorted.
  [[nodiscard]] static std::expected<Keyring, VaultError> from_server_keys(
      std::span<const proto::SharedKey> keys);

  // The encoded SealedItem of `plain` under the newest key; fails only when the random source
  // does.
  [[nodiscard]] std::expected<wire::Bytes, VaultError> seal_item(
      std::string_view label, const ItemId& id, std::span<const std::uint8_t> plain) const;
  // The plain text of a sealed item of this label and id.
  [[nodiscard]] std::expected<base::SecretBytes, VaultError> open_item(
      std::string_view label, const ItemId& id, std::span<const std::uint8_t> sealed) const;
  // The same, with the generation that opened it.
  [[nodiscard]] std::expected<OpenedItem, VaultError> open_item_with_generation(
      std::string_view label, const ItemId& id, std::span<const std::uint8_t> sealed) const;

  friend bool operator==(const Keyring&, const Keyring&) = default;

 private:
  Keyring() = default;
  std::vector<KeyringKey> keys_;
};

// Generations only; never the keys.
std::string debug_string(const Keyring& keyring);

// The stored form of one item sealed under a keyring.
struct SealedItem {
  static constexpr std::uint8_t kFormat = 1;
  std::uint32_t generation = 0;
  Nonce nonce{};
  wire::Bytes ciphertext;

  [[nodiscard]] wire::Bytes encode() const;
  // Errors carry `id`: UnknownFormat for a format byte other than 1, Damaged otherwise.
  [[nodiscard]] static std::expected<SealedItem, VaultError> decode(
      const ItemId& id, std::span<const std::uint8_t> bytes);

  friend bool operator==(const SealedItem&, const SealedItem&) = default;
};

namespace format {

// The label, the 16 id bytes, the generation as u32 little-endian; nothing between them.
[[nodiscard]] wire::Bytes item_associated_data(std::string_view label, const ItemId& id,
                                               std::uint32_t generation);

}  // namespace format
}  // namespace tovarn::vault
