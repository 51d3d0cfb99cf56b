/*
 * Holds symmetric keys numbered by generation and seals and opens vault items with them. A sealed
 * item carries its key's generation in clear, so opening can look up the right key after newer
 * ones have been added. The label, item id and generation go into the associated data, so a
 * ciphertext moved to another id or relabelled does not open. Generations ascend from at least 1:
 * decode enforces this, and the server's keys are passed through decode to meet the same rule.
 */
#include "tovarn/vault/keyring.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "sealed.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::vault {
namespace codec = wire::codec;
using proto::ItemId;

namespace {

// How Keyring::open_item names the key of a body that does not open, whatever keyring it is.
constexpr std::string_view kVaultKey = "the vault key";

// A generation and then the key, which needs no length because its size is fixed.
constexpr std::size_t kEncodedKeySize = 4 + kKeySize;
// However large the count claims to be, no more than this is reserved before keys are read.
constexpr std::uint64_t kMaxReserved = 1024;

VaultError damaged(const ItemId& id, std::string why) {
  return VaultError::Damaged{id, std::move(why)};
}

VaultError damaged(const ItemId& id, const wire::DecodeError& e) {
  return damaged(id, wire::to_string(e));
}

// A SealedItem's fields, still pointing into the input.
struct SealedView {
  std::uint32_t generation = 0;
  Nonce nonce{};
  wire::Input ciphertext;
};

// Checks the shape alone; the generation and nonce are not authenticated until crypto::open
// succeeds. `in` is a copy, so the caller's span does not advance.
Result<SealedView> read_sealed(const ItemId& id, wire::Input in) {
  auto format = codec::read_u8(in);
  if (!format) return std::unexpected(damaged(id, format.error()));
  if (*format != SealedItem::kFormat)
    return std::unexpected(VaultError::UnknownFormat{id, *format});
  auto generation = codec::read_u32(in);
  if (!generation) return std::unexpected(damaged(id, generation.error()));
  auto nonce = codec::read_array<kNonceSize>(in);
  if (!nonce) return std::unexpected(damaged(id, nonce.error()));
  auto ciphertext = codec::read_length_prefixed(in);
  if (!ciphertext) return std::unexpected(damaged(id, ciphertext.error()));
  // Bytes after the ciphertext are refused, so an item has one accepted length.
  if (auto done = codec::finish(in); !done) return std::unexpected(damaged(id, done.error()));
  return SealedView{*generation, *nonce, *ciphertext};
}

wire::Bytes encode_sealed(std::uint32_t generation, const Nonce& nonce,
                          std::span<const std::uint8_t> ciphertext) {
  wire::Bytes out;
  // Format byte, generation, nonce, ciphertext length, ciphertext.
  out.reserve(1 + 4 + kNonceSize + 4 + ciphertext.size());
  codec::write_u8(SealedItem::kFormat, out);
  codec::write_u32(generation, out);
  codec::write_raw(nonce, out);
  codec::write_bytes(ciphertext, out);
  return out;
}

}  // namespace

// Numbering starts at 1 because decode refuses generation 0.
Keyring::Keyring(const Key& key) {
  keys_.push_back(KeyringKey{1, key});
}

Result<Keyring> Keyring::new_random() {
  TOVARN_TRY(key, crypto::random_key());
  return Keyring(key);
}

// The pointer refers into keys_, so it must not be used after the keyring is changed or destroyed.
// Null means that this ring has no such generation.
const Key* Keyring::find(std::uint32_t generation) const {
  for (const auto& k : keys_)
    if (k.generation == generation) return &k.key;
  return nullptr;
}

// Returns a new ring and leaves this one as it was. The old keys are carried over so that items
// sealed under them still open.
Result<Keyring> Keyring::with_new_key(const Key& key) const {
  // One more than the largest 32-bit value would wrap to 0 and break the ascending order.
  if (generation() == std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(
        damaged(kZeroId, fmt::format("the keyring has no generation after {}", generation())));
  }
  Keyring next;
  // Reserving before the copy leaves room for the extra key, so push_back need not move the keys
  // to another buffer.
  next.keys_.reserve(keys_.size() + 1);
  next.keys_ = keys_;
  next.keys_.push_back(KeyringKey{generation() + 1, key});
  return next;
}

base::SecretBytes Keyring::encode() const {
  base::SecretBytes out;
  // A ring of two 32-byte keys takes 4 + 2 * 36 = 76 bytes.
  out.reserve(4 + keys_.size() * kEncodedKeySize);
  codec::write_len(keys_.size(), out);
  for (const auto& k : keys_) {
    codec::write_u32(k.generation, out);
    codec::write_raw(k.key.view(), out);
  }
  return out;
}

Result<Keyring> Keyring::decode(std::span<const std::uint8_t> bytes) {
  wire::Input in = bytes;
  auto count = codec::read_u32(in);
  if (!count) return std::unexpected(damaged(kZeroId, count.error()));
  // A ring without keys would have nothing to seal with.
  if (*count == 0) return std::unexpected(damaged(kZeroId, "the keyring is empty"));
  // Keys read so far wipe themselves when `ring` goes away on a failure.
  Keyring ring;
  // A damaged count of four billion reserves room for 1024 keys, and the loop then fails at the
  // first key that is not there.
  ring.keys_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*count, kMaxReserved)));
  std::uint32_t previous = 0;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto generation = codec::read_u32(in);
    if (!generation) return std::unexpected(damaged(kZeroId, generation.error()));
    // Because `previous` starts at 0, this one test refuses generation 0, duplicates and wrong
    // order. Generations 1, 3 pass, since gaps are allowed; 2, 2 do not.
    if (*generation <= previous) {
      return std::unexpected(damaged(kZeroId, "key generations are not ascending from 1"));
    }
    auto key = codec::take(in, kKeySize);
    if (!key) return std::unexpected(damaged(kZeroId, key.error()));
    ring.keys_.push_back(KeyringKey{*generation, Key(key->first<kKeySize>())});
    previous = *generation;
  }
  if (auto done = codec::finish(in); !done) return std::unexpected(damaged(kZeroId, done.error()));
  return ring;
}

// Encodes the keys and decodes them again, so that they meet the same checks as a stored ring. An
// empty list fails too, and whatever decode reports is replaced by one message about the server.
Result<Keyring> Keyring::from_server_keys(std::span<const proto::SharedKey> keys) {
  base::SecretBytes encoded;
  encoded.reserve(4 + keys.size() * kEncodedKeySize);
  codec::write_len(keys.size(), encoded);
  for (const auto& k : keys) {
    codec::write_u32(k.generation, encoded);
    codec::write_raw(k.key.view(), encoded);
  }
  auto ring = decode(encoded);
  if (!ring) {
    return std::unexpected(
        damaged(kZeroId, "the server's shared keys are not generations ascending from 1"));
  }
  return ring;
}

Result<wire::Bytes> Keyring::seal_item(std::string_view label, const ItemId& id,
                                       std::span<const std::uint8_t> plain) const {
  const KeyringKey& key = newest();
  // The generation is stored in clear, and including it here makes an altered one fail to open.
  auto ad = format::item_associated_data(label, id, key.generation);
  TOVARN_TRY(sealed, crypto::seal(key.key, ad, plain));
  return encode_sealed(key.generation, sealed.nonce, sealed.ciphertext);
}

Result<OpenedItem> Keyring::open_item_with_generation(std::string_view label, const ItemId& id,
                                                      std::span<const std::uint8_t> sealed) const {
  return detail::open_sealed(*this, label, id, sealed, kVaultKey);
}

Result<base::SecretBytes> Keyring::open_item(std::string_view label, const ItemId& id,
                                             std::span<const std::uint8_t> sealed) const {
  TOVARN_TRY(opened, open_item_with_generation(label, id, sealed));
  // A member is not moved implicitly on return; without std::move the plain text would be copied.
  return std::move(opened.plain);
}

// Prints generations and no key bytes, for example "Keyring { generations: [1, 2] }".
std::string debug_string(const Keyring& keyring) {
  std::string out = "Keyring { generations: [";
  for (std::size_t i = 0; i < keyring.keys().size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("{}", keyring.keys()[i].generation);
  }
  out += "] }";
  return out;
}

wire::Bytes SealedItem::encode() const {
  return encode_sealed(generation, nonce, ciphertext);
}

Result<SealedItem> SealedItem::decode(const ItemId& id, std::span<const std::uint8_t> bytes) {
  TOVARN_TRY(view, read_sealed(id, bytes));
  // Copies the ciphertext out of the view, so the result may outlive `bytes`.
  return SealedItem{view.generation, view.nonce, {view.ciphertext.begin(), view.ciphertext.end()}};
}

namespace detail {

Result<OpenedItem> open_sealed(const Keyring& keyring, std::string_view label, const ItemId& id,
                               std::span<const std::uint8_t> sealed, std::string_view key_name) {
  TOVARN_TRY(item, read_sealed(id, sealed));
  const Key* key = keyring.find(item.generation);
  // A missing key is reported apart from a failed decryption: the item may be intact while this
  // ring lacks its generation.
  if (!key) return std::unexpected(VaultError::UnknownGeneration{id, item.generation});
  auto ad = format::item_associated_data(label, id, item.generation);
  auto plain = crypto::open(*key, item.nonce, ad, item.ciphertext);
  if (!plain) return std::unexpected(damaged(id, fmt::format("does not open with {}", key_name)));
  return OpenedItem{item.generation, std::move(*plain)};
}

// Needs no key, so the number is just what the item claims until the item has been opened.
Result<std::uint32_t> sealed_generation(const ItemId& id, std::span<const std::uint8_t> sealed) {
  TOVARN_TRY(item, read_sealed(id, sealed));
  return item.generation;
}

}  // namespace detail

namespace format {

// The label has no length before it, but what follows it has a fixed size, so different labels,
// ids or generations cannot give the same bytes. Changing this layout would make existing items
// fail to open.
wire::Bytes item_associated_data(std::string_view label, const ItemId& id,
                                 std::uint32_t generation) {
  wire::Bytes out;
  out.reserve(label.size() + ItemId::kSize + 4);
  out.insert(out.end(), label.begin(), label.end());
  codec::write_raw(id.bytes, out);
  codec::write_u32(generation, out);
  return out;
}

}  // namespace format
}  // namespace tovarn::vault
