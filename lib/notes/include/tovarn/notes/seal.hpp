#pragma once
// The stored bodies of notes and folders. A record is padded, then sealed behind one marker
// byte, so the store and the server see neither its content nor its exact length:
//
//   padded text   u32 record length (little-endian), the record, zeros up to the next multiple
//                 of 256 (never less than 256); a reader checks the zeros, not the total
//   0x80 body     0x80, then a vault SealedItem of the padded text: private items under the vault
//                 keyring, shared items under a shared keyring, sent notes under the server's
//                 shared keys
//   0x81 body     0x81, then a LockedItem of the padded text in the recipient account's padlock
//                 (sent notes only)
//   other         the plain record itself; private items only, read but never written
//
// No record kind is 0x80 or 0x81. The label of each use (vault/labels.hpp) and the item id are
// part of every seal, so a body never opens as another use or under another id.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "tovarn/notes/note.hpp"
#include "tovarn/vault/keyring.hpp"
#include "tovarn/vault/padlock.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::notes {

inline constexpr std::uint8_t kSealedMarker = 0x80;
inline constexpr std::uint8_t kLockedMarker = 0x81;

// The keys of one namespace, for opening its items.
namespace seal_keys {
// "notes": the vault keyring.
struct Private {
  vault::Keyring keyring;
};
// "notes-shared": the vault's current shared keyring and the server's older shared keys kept on
// the device; either may be missing.
struct Shared {
  std::optional<vault::Keyring> newer;
  std::optional<vault::Keyring> older;
};
// The vault is locked.
struct Locked {};
}  // namespace seal_keys

using SealKeys = std::variant<seal_keys::Private, seal_keys::Shared, seal_keys::Locked>;

// An opened item, and how its body was stored.
struct OpenedItem {
  NoteItem item;
  // The generation of the key that opened a sealed body; none for a plain one. 0 when a shared
  // item opened only with the older shared keyring although a newer one was given: it wants
  // sealing again under the newer.
  std::optional<std::uint32_t> generation;

  [[nodiscard]] bool sealed() const { return generation.has_value(); }
};

namespace note {

// The padded text of a record. A record beyond the u32 range is a caller fault.
[[nodiscard]] base::SecretBytes pad(std::span<const std::uint8_t> record);

// The 0x80 body of a record under the keyring's newest key; DoesNotOpen with the vault's text
// when sealing fails (the random source).
[[nodiscard]] Result<wire::Bytes> seal_bytes(std::span<const std::uint8_t> record,
                                             const vault::Keyring& keyring, const proto::ItemId& id,
                                             std::string_view label);
// A private note's body, as every new note is stored.
[[nodiscard]] Result<wire::Bytes> seal_note(const Note& note, const vault::Keyring& keyring,
                                            const proto::ItemId& id);

// A stored item of "notes" (`shared` false) or "notes-shared" (`shared` true). The keys decide
// how a sealed body opens: Locked without keys for it, DoesNotOpen when the seal refuses. A plain
// body is read in the private namespace only.
[[nodiscard]] Result<OpenedItem> open_item(bool shared, std::span<const std::uint8_t> body,
                                           const SealKeys& keys, const proto::ItemId& id);
// A 0x80 body under one keyring and label; the generation is always set.
[[nodiscard]] Result<OpenedItem> open_sealed(std::span<const std::uint8_t> body,
                                             const vault::Keyring& keyring, std::string_view label,
                                             const proto::ItemId& id);
// A received note of "inbox": 0x80 opens with the server's shared keys, 0x81 with the padlock;
// Locked when the one it needs is not given. A folder is refused.
[[nodiscard]] Result<Note> open_sent(std::span<const std::uint8_t> body,
                                     const vault::Padlock* padlock,
                                     const vault::Keyring* shared_keys, const proto::ItemId& id);
// The record of a padded text, decoded.
[[nodiscard]] Result<NoteItem> unpad_and_decode(std::span<const std::uint8_t> padded);

}  // namespace note
}  // namespace tovarn::notes
