#pragma once
// What tovarn-notes writes into notes.db and into other users' Inboxes, sealed on this device
// (the body layouts are in tovarn/notes/seal.hpp):
//
//   private note or folder ("notes")         0x80 under the vault keyring
//   shared note or folder ("notes-shared")   0x80 under the hub's current shared keyring, or,
//                                            while only shared.keys gives one, under that older one
//   note sent to an account with a padlock   0x81 locked into that padlock
//
// A note sent to an account without a padlock is note::seal_bytes under the server's shared keys
// with the sent-note label (vault/labels.hpp). The padded plain record is wiped on every path.

#include "tovarn/notes/note.hpp"
#include "tovarn/notes/seal.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/proto/public_key.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::notes_app::note {

// The 0x80 body of an item under the keys of its namespace. Locked when a shared item has neither
// shared keyring, or the keys are Locked; DoesNotOpen with the vault's text when sealing fails.
[[nodiscard]] notes::Result<wire::Bytes> seal_item(const notes::NoteItem& item,
                                                   const notes::SealKeys& keys,
                                                   const proto::ItemId& id);
[[nodiscard]] notes::Result<wire::Bytes> seal_item(const notes::Note& note,
                                                   const notes::SealKeys& keys,
                                                   const proto::ItemId& id);
[[nodiscard]] notes::Result<wire::Bytes> seal_item(const notes::Folder& folder,
                                                   const notes::SealKeys& keys,
                                                   const proto::ItemId& id);

// The 0x81 body of a note sent to the account whose padlock is `padlock`, under the new item's
// id: 1 + 57 + the padded length + 16 bytes. DoesNotOpen with the vault's text when locking fails
// (a padlock that is no valid key, the random source).
[[nodiscard]] notes::Result<wire::Bytes> seal_sent(const notes::Note& note,
                                                   const proto::PublicKey& padlock,
                                                   const proto::ItemId& id);

}  // namespace tovarn::notes_app::note
