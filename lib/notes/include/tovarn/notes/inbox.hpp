#pragma once
// Notes other users of the server sent to this user. The sender's notes program puts a sealed
// copy into the recipient's namespace "inbox" on the server; the recipient's hub syncs that
// namespace in the background (`sync`, one round of its sent-notes worker) and, once the vault is
// open, moves each received note into the user's own notes (`file_received`): into the top-level
// folder "Inbox", re-sealed under the vault keyring, tagged with the sender, and out of "inbox".
//
//   auto report = notes::inbox::sync(dirs, store, slot);         // worker thread
//   if (auto synced = report.get_if<InboxReport::Synced>(); synced && synced->items > 0)
//     auto filed = notes::inbox::file_received(store, vault_keyring, padlock, shared);  // main

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/base/one_of.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/notes/note.hpp"
#include "tovarn/notes/worker.hpp"
#include "tovarn/proto/messages.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/vault/keyring.hpp"
#include "tovarn/vault/padlock.hpp"

namespace tovarn::notes {

namespace inbox_report {
// The server folder has no address; nobody was contacted.
struct NotSetUp {
  friend bool operator==(const NotSetUp&, const NotSetUp&) = default;
};
// A step failed: the error and its causes.
struct Failed {
  std::string text;
  friend bool operator==(const Failed&, const Failed&) = default;
};
struct Synced {
  std::vector<proto::SharedKey> shared_keys;  // the server's, as it listed them
  std::uint64_t items = 0;                    // live items in "inbox" after the round
  friend bool operator==(const Synced&, const Synced&) = default;
};
}  // namespace inbox_report

// What one round of the sent-notes worker tells the hub.
struct InboxReport
    : base::OneOf<inbox_report::NotSetUp, inbox_report::Failed, inbox_report::Synced> {
  using NotSetUp = inbox_report::NotSetUp;
  using Failed = inbox_report::Failed;
  using Synced = inbox_report::Synced;
  using OneOf::OneOf;
  friend bool operator==(const InboxReport&, const InboxReport&) = default;
};

// One received note moved into the Inbox folder.
struct FiledNote {
  std::string sender;        // the sender's user name, or "someone"
  base::SecretString title;  // the note's title, or "Empty note"
  friend bool operator==(const FiledNote&, const FiledNote&) = default;
};

struct FiledNotes {
  std::vector<FiledNote> filed;       // in the order handled
  std::vector<std::string> failures;  // why each note left in "inbox" did not open
  friend bool operator==(const FiledNotes&, const FiledNotes&) = default;
};

namespace inbox {

// Where the server delivers notes sent to this user.
inline constexpr std::string_view kNamespace = "inbox";

// One line: the error's text, then ": " and the text of each cause in turn.
template <base::ErrorType E>
[[nodiscard]] std::string error_text(const E& error) {
  return base::error_chain(error);
}

// One round: reads server.addr (none is NotSetUp and leaves the slot alone), connects into an
// empty slot, syncs "inbox", asks for the server's shared keys and counts the live items of
// "inbox". A failure after connecting empties the slot; a success keeps the connection.
[[nodiscard]] InboxReport sync(const client::ServerDirs& dirs, sync::LocalStore& store,
                               ConnectionSlot& slot);

// Files every live item of "inbox" that opens (0x80 with `shared`, 0x81 with `padlock`; either may
// be null) into the top-level private folder named "Inbox", made when missing: re-sealed under
// the vault keyring with a new id, tagged "from-<sender>", then deleted from "inbox" (a tombstone
// for the next round). Notes that do not open stay and are listed in the failures. Not one
// transaction: what was filed before an error stays filed; a note inserted but not yet deleted
// when the error came is filed again next time.
[[nodiscard]] sync::Result<FiledNotes> file_received(sync::LocalStore& store,
                                                     const vault::Keyring& vault_keyring,
                                                     const vault::Padlock* padlock,
                                                     const vault::Keyring* shared);

// Says "tovarn-notes: could not seal a received note: ..." on standard error and gives the store
// error a failed sealing stops the filing with.
[[nodiscard]] sync::SyncError seal_failed(const NoteError& error);

}  // namespace inbox
}  // namespace tovarn::notes
