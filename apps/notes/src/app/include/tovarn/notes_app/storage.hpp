#pragma once
// Loading the shown server's notes and folders from its notes.db into NotesApp, and writing back
// the open note and other edited items. Every write names the row version it read, so a write
// that lost a race against another connection (the hub, the sync worker) never overwrites it: the
// open note's edit becomes a separate "conflict copy" note instead.
//
//   if (auto loaded = load_notes(app); !loaded) report(app, ctx, "Could not read the notes",
//                                                      base::error_chain(loaded.error()));
//   ... one second after the last keystroke:
//   app.save_due = ctx.now();
//   save_open_note(app, ctx);  // stores, reports, retries a second later while it fails
//
// Everything here runs on the main thread; nothing talks to the server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tovarn/base/error.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/notes/note.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/sync/error.hpp"
#include "tovarn/ui/app.hpp"

namespace tovarn::notes_app {

struct NotesApp;

// The namespaces of the private and the shared notes and folders in notes.db.
inline constexpr std::string_view kPrivateNamespace = "notes";
inline constexpr std::string_view kSharedNamespace = "notes-shared";

// What storing the open note did.
enum class SaveOutcome : std::uint8_t {
  Nothing,       // nothing was pending, or nothing to store
  Stored,        // the open note's row holds the edit
  SeparateNote,  // the row had moved on; the edit is a new note, now the open one
};

namespace storage_error {
// The keys of the item's namespace are not held.
struct Locked {
  friend bool operator==(const Locked&, const Locked&) = default;
};
// No item id could be drawn.
struct NoRandom {
  std::error_code error;
  friend bool operator==(const NoRandom&, const NoRandom&) = default;
};
// Sealing failed; the reason went to standard error.
struct NotSealed {
  friend bool operator==(const NotSealed&, const NotSealed&) = default;
};
// The store's failure, shown as the store gives it.
struct Store {
  sync::SyncError error;
  friend bool operator==(const Store&, const Store&) = default;
};
}  // namespace storage_error

// Why an item or the open note was not stored.
struct StorageError : base::ErrorVariant<storage_error::Locked, storage_error::NoRandom,
                                         storage_error::NotSealed, storage_error::Store> {
  using Locked = storage_error::Locked;
  using NoRandom = storage_error::NoRandom;
  using NotSealed = storage_error::NotSealed;
  using Store = storage_error::Store;
  using ErrorVariant::ErrorVariant;
};
// Locked, NoRandom and NotSealed carry their own text alone; Store is the store's error as it is.
std::string to_string(const StorageError& e);
std::optional<base::Cause> cause(const StorageError& e);

template <class T>
using StorageResult = base::Result<T, StorageError>;

// A failed step, reported the one way: "tovarn-notes: {what}: {error}" on standard error and an
// error notice "{what}: {error}" in the window.
void report(NotesApp& app, ui::Context& ctx, std::string_view what, std::string_view error);

// Refreshes the data version, the count of changes waiting to sync and, with the vault keyring
// held, the note and folder lists (newest first); without it the lists are emptied. A failure
// leaves the lists as they were.
[[nodiscard]] sync::Result<void> load_notes(NotesApp& app);
// load_notes, a failure reported as "Could not read the notes"; then a sync round is asked for.
void reload_notes(NotesApp& app, ui::Context& ctx);
// Makes a stored open note without a pending edit follow its reloaded row: its text and fields
// when the row moved on, closed with a notice when the row is gone.
void refresh_open_note(NotesApp& app, ui::Context& ctx);

// Seals the item for "notes-shared" (`shared`) or "notes" and inserts it under a fresh id.
[[nodiscard]] StorageResult<proto::ItemId> insert_item(NotesApp& app, bool shared,
                                                       const notes::NoteItem& item);
// Seals the item for the namespace it is listed in and rewrites its row if the row is still at
// `expected_version`; answers the row's new version (an open note rewritten here must take it,
// else its next save sees another device's change), or the text the caller shows.
[[nodiscard]] base::Result<std::int64_t, std::string> update_item(NotesApp& app,
                                                                  const proto::ItemId& id,
                                                                  const notes::NoteItem& item,
                                                                  std::int64_t expected_version);

// Stores the open note's pending edit (`save_due`, which it takes).
[[nodiscard]] StorageResult<SaveOutcome> store_open_note(NotesApp& app);
// Stores `note` as a new item of the open note's namespace and makes the open note that item.
// Once the row is inserted the open note is that item, also when reading its version back fails
// (it is then 1, a new row's), and the failure is still returned.
[[nodiscard]] StorageResult<void> insert_open_note(NotesApp& app, const notes::Note& note);
// store_open_note with its reports: a failure is reported and tried again a second later; a
// separate note is told with a 12-second warning; a store reloads. False when it failed.
bool save_open_note(NotesApp& app, ui::Context& ctx);

// Seals again what is stored plain or under an older key generation than its namespace's newest;
// tells how many notes were stored plain, and reloads when anything was sealed.
void reseal_notes(NotesApp& app, ui::Context& ctx);
// Turns this device's versions that lost a sync conflict into "conflict copy" notes, and tells of
// deleted notes that came back.
void resolve_conflicts(NotesApp& app, ui::Context& ctx);
// Asks the sync worker for a round; without a worker the sync status fails with "the sync worker
// stopped".
void request_sync(NotesApp& app);

}  // namespace tovarn::notes_app
