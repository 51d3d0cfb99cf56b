/*
 * Turns notes and folders into sealed bodies, handing the bytes back without storing or sending
 * them. Ordinary items are encoded and pass through one helper, where the kind of keys held
 * decides both the keyring and the label. A note for a padlock takes its own path and is locked to
 * that public key instead. The item's id goes into each sealing, so it must be settled before the
 * call.
 */
#include "tovarn/notes_app/note_seal.hpp"

#include <variant>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/vault/labels.hpp"
#include "tovarn/vault/padlock.hpp"

namespace tovarn::notes_app::note {
namespace labels = vault::labels;
using notes::NoteError;
using notes::Result;

namespace {

// The record goes out of scope, wiped, when the caller's full expression ends.
Result<wire::Bytes> seal_record(std::span<const std::uint8_t> record, const notes::SealKeys& keys,
                                const proto::ItemId& id) {
  namespace sk = notes::seal_keys;
  return std::visit(
      base::Overloaded{
          [](const sk::Locked&) -> Result<wire::Bytes> {
            return std::unexpected(NoteError::Locked{});
          },
          [&](const sk::Private& k) {
            return notes::note::seal_bytes(record, k.keyring, id, labels::kPrivateNote);
          },
          [&](const sk::Shared& k) -> Result<wire::Bytes> {
            // The hub's current keyring whenever it is here: items sealed under the older one
            // are moved onto it as they are saved.
            if (k.newer)
              return notes::note::seal_bytes(record, *k.newer, id, labels::kSharedNoteV2);
            // Reached only without a newer keyring. Keyring and label change together: V1 belongs
            // to the older one.
            if (k.older)
              return notes::note::seal_bytes(record, *k.older, id, labels::kSharedNoteV1);
            return std::unexpected(NoteError::Locked{});
          },
      },
      keys);
}

}  // namespace

Result<wire::Bytes> seal_item(const notes::Note& note, const notes::SealKeys& keys,
                              const proto::ItemId& id) {
  return seal_record(notes::note::encode_note(note), keys, id);
}

Result<wire::Bytes> seal_item(const notes::Folder& folder, const notes::SealKeys& keys,
                              const proto::ItemId& id) {
  return seal_record(notes::note::encode_folder(folder), keys, id);
}

Result<wire::Bytes> seal_item(const notes::NoteItem& item, const notes::SealKeys& keys,
                              const proto::ItemId& id) {
  // Overload resolution picks the function for the record held. A new alternative in NoteItem
  // needs its own overload, or it would convert back to NoteItem and call this one forever.
  return std::visit([&](const auto& record) { return seal_item(record, keys, id); }, item);
}

Result<wire::Bytes> seal_sent(const notes::Note& note, const proto::PublicKey& padlock,
                              const proto::ItemId& id) {
  // Padding comes before locking, so the locked size follows the padded length: 1000 padded bytes
  // give a body of 1 + 57 + 1000 + 16 = 1074.
  const auto padded = notes::note::pad(notes::note::encode_note(note));  // wiped on every return
  auto locked = vault::padlock::lock_item(padlock, labels::kSentNoteV2, id, padded);
  if (!locked) return std::unexpected(NoteError::DoesNotOpen{vault::to_string(locked.error())});
  wire::Bytes body;
  body.reserve(1 + locked->size());
  body.push_back(notes::kLockedMarker);
  body.insert(body.end(), locked->begin(), locked->end());
  return body;
}

}  // namespace tovarn::notes_app::note
