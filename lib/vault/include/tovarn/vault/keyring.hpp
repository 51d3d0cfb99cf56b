#pragma once
// Keyrings (numbered keys, the newest seals, any opens) and the sealed form of one item.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/proto/item.hpp"
#include "tovarn/proto/messages.hpp"
#include "tovarn/vault/crypto.hpp"

namespace tovarn::vault {

// The id that keyrings and the vault key item report in their errors.
inline constexpr proto::ItemId kZeroId{};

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

  [[nodiscard]] static Result<Keyring> new_random();

  [[nodiscard]] const KeyringKey& newest() const { return keys_.back(); }
  [[nodiscard]] std::uint32_t generation() const { return keys_.back().generation; }
  [[nodiscard]] std::span<const KeyringKey> keys() const { return keys_; }
  // The key of that generation, if the keyring holds it.
  [[nodiscard]] const Key* find(std::uint32_t generation) const;

  // A copy with `key` added at the newest generation plus one; this keyring stays as it is.
  // A keyring taken from elsewhere may already be at generation 4294967295, which has no
  // successor: that is refused as Damaged with the all-zero id.
  [[nodiscard]] Result<Keyring> with_new_key(const Key& key) const;

  // A u32 count, then per key its u32 generation and its 32 bytes.
  [[nodiscard]] base::SecretBytes encode() const;
  // Refuses an empty list, generations not strictly rising from 1, short input and leftovers,
  // as Damaged with the all-zero id.
  [[nodiscard]] static Result<Keyring> decode(std::span<const std::uint8_t> bytes);
  // The server's shared keys in the server's order, unsorted.
  [[nodiscard]] static Result<Keyring> from_server_keys(std::span<const proto::SharedKey> keys);

  // The encoded SealedItem of `plain` under the newest key; fails only when the random source
  // does.
  [[nodiscard]] Result<wire::Bytes> seal_item(std::string_view label, const proto::ItemId& id,
                                              std::span<const std::uint8_t> plain) const;
  // The plain text of a sealed item of this label and id. A body that does not open is Damaged
  // "does not open with the vault key", whichever keyring this is; the item spaces name their own
  // key instead.
  [[nodiscard]] Result<base::SecretBytes> open_item(std::string_view label, const proto::ItemId& id,
                                                    std::span<const std::uint8_t> sealed) const;
  // The same, with the generation that opened it.
  [[nodiscard]] Result<OpenedItem> open_item_with_generation(
      std::string_view label, const proto::ItemId& id, std::span<const std::uint8_t> sealed) const;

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
  [[nodiscard]] static Result<SealedItem> decode(const proto::ItemId& id,
                                                 std::span<const std::uint8_t> bytes);

  friend bool operator==(const SealedItem&, const SealedItem&) = default;
};

namespace format {

// The label, the 16 id bytes, the generation as u32 little-endian; nothing between them.
[[nodiscard]] wire::Bytes item_associated_data(std::string_view label, const proto::ItemId& id,
                                               std::uint32_t generation);

}  // namespace format
}  // namespace tovarn::vault
