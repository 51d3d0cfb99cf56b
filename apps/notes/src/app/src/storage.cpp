/*
 * Moves notes and folders between the store's sealed rows and the app's lists. load_notes opens
 * the rows into the lists, save_open_note seals the editor's note back, and reseal_notes and
 * resolve_conflicts deal with older keys and sync conflicts. Updates name the version they expect,
 * so a row that changed elsewhere is not overwritten and the caller takes another path. Saving,
 * re-sealing and copying end in a reload and a sync request, while insert_item and update_item
 * leave both to their caller.
 */
#include "tovarn/notes_app/storage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/notes/seal.hpp"
#include "tovarn/notes_app/app.hpp"
#include "tovarn/notes_app/editor_pane.hpp"
#include "tovarn/notes_app/note_seal.hpp"
#include "tovarn/notes_app/note_texts.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::notes_app {
namespace {

using namespace std::chrono_literals;
using notes::Folder;
using notes::Note;
using notes::NoteItem;
using notes::SealKeys;
using proto::ItemId;

constexpr std::string_view kLockedText = "the notes are locked";
constexpr std::string_view kNoRandomText = "no random bytes";
constexpr std::string_view kNotSealedText = "the note could not be sealed";

constexpr auto kRetry = 1s;
constexpr auto kWarningTime = 12s;

constexpr std::string_view kReadNotes = "Could not read the notes";
constexpr std::string_view kSaveNote = "Could not save the note";
constexpr std::string_view kReadConflicts = "Could not read sync conflicts";
constexpr std::string_view kClearConflict = "Could not clear a sync conflict";
constexpr std::string_view kOpenDeleted = "The open note was deleted on another device.";
constexpr std::string_view kSeparateNote =
    "This note changed on another device while you edited it. Your version is now a separate "
    "note.";
constexpr std::string_view kDeletedBack =
    "A note you deleted was changed on another device, so it is back.";
constexpr std::string_view kConflictCopies =
    "A note was changed on two devices. This device's version was saved as a \"conflict "
    "copy\".";

std::string_view namespace_of(bool shared) {
  return shared ? kSharedNamespace : kPrivateNamespace;
}

// The keys that seal and open a namespace's items; none when the notes are locked for it.
std::optional<SealKeys> keys_for(const NotesApp& app, bool shared) {
  if (!shared) {
    if (!app.vault_keyring) return std::nullopt;
    return SealKeys{notes::seal_keys::Private{*app.vault_keyring}};
  }
  // One of the two shared keyrings is enough; the other may be empty in the result.
  if (!app.shared_keyring && !app.old_shared_keyring) return std::nullopt;
  return SealKeys{notes::seal_keys::Shared{app.shared_keyring, app.old_shared_keyring}};
}

// The newest generation items of a namespace are sealed under; none when locked for it.
std::optional<std::uint32_t> newest_generation(const NotesApp& app, bool shared) {
  if (!shared) {
    if (!app.vault_keyring) return std::nullopt;
    return app.vault_keyring->generation();
  }
  // The old keyring counts only when there is no current one. The function has a value in the same
  // cases as keys_for, so an item that wants a new seal also has keys for it.
  if (app.shared_keyring) return app.shared_keyring->generation();
  if (app.old_shared_keyring) return app.old_shared_keyring->generation();
  return std::nullopt;
}

// Row times are signed and list times unsigned. Without the clamp a time of -1 would turn into
// 18446744073709551615 and could sort as the newest note.
std::uint64_t row_time(std::int64_t modified) {
  return modified < 0 ? 0 : static_cast<std::uint64_t>(modified);
}

// Sealed and plain bodies alike hold note texts, or did; none is released unwiped.
void wipe_body(std::vector<std::uint8_t>& body) {
  // Clearing alone would leave the bytes in the buffer, so they are overwritten while the size
  // still covers them.
  base::wipe(std::span<std::uint8_t>(body));
  body.clear();
}

// The callers return NotSealed, which does not carry this error, so its detail goes to stderr
// here.
void seal_failed(const notes::NoteError& error) {
  fmt::print(stderr, "tovarn-notes: {}\n", to_string(error));
}

void show(NotesApp& app, ui::Context& ctx, ui::NoticeKind kind, std::string text,
          std::optional<std::chrono::milliseconds> duration = std::nullopt) {
  app.notices.show(kind, std::move(text), ctx.now(), duration);
}

// The note and folder items of one namespace, in the store's order.
sync::Result<void> load_namespace(NotesApp& app, bool shared, const SealKeys& keys,
                                  std::vector<LoadedNote>& loaded_notes,
                                  std::vector<LoadedFolder>& loaded_folders) {
  TOVARN_TRY(rows, app.store.list(namespace_of(shared)));
  for (sync::StoredItem& row : rows) {
    auto opened = notes::note::open_item(shared, row.body, keys, row.id);
    // Wiped before the result is looked at, so a body that does not open is covered too.
    wipe_body(row.body);
    // A body that does not open cannot tell whether it was a note or a folder. It is listed as a
    // note holding the error, which keeps its id and version known; code that needs the text has
    // to test content first.
    if (!opened) {
      loaded_notes.push_back(LoadedNote{std::move(row.device), std::unexpected(opened.error()),
                                        std::nullopt, row.id, row_time(row.modified), row.version,
                                        shared, row.dirty});
      continue;
    }
    if (auto* note = std::get_if<Note>(&opened->item)) {
      loaded_notes.push_back(LoadedNote{std::move(row.device), std::move(*note), opened->generation,
                                        row.id, row_time(row.modified), row.version, shared,
                                        row.dirty});
    } else {
      loaded_folders.push_back(LoadedFolder{std::move(std::get<Folder>(opened->item)),
                                            opened->generation, row.id, row_time(row.modified),
                                            row.version, shared});
    }
  }
  return {};
}

// Newest first by the note's own time, or the row's where the note has none or does not open.
std::uint64_t sort_key(const LoadedNote& note) {
  // A time of 0 means the note has none of its own: with 0 in the note and 500 in the row, it
  // sorts at 500.
  if (note.content && note.content->modified > 0) return note.content->modified;
  return note.modified;
}

// The item of a stored body sealed again, as a re-seal writes it.
struct ResealJob {
  NoteItem item;
  ItemId id{};
  // The version the item was loaded at, which the update expects to find still in the row.
  std::int64_t version = 0;
  bool shared = false;
  // Set for a note whose body had no seal, so that it counts towards the notice about newly
  // encrypted notes.
  bool plain = false;
};

// A failure is reported and not returned, so the caller's loop goes on to the next conflict.
void drop_conflict(NotesApp& app, ui::Context& ctx, std::int64_t conflict_id) {
  if (auto dropped = app.store.drop_conflict(conflict_id); !dropped) {
    report(app, ctx, kClearConflict, base::error_chain(dropped.error()));
  }
}

}  // namespace

std::string to_string(const StorageError& e) {
  return std::visit(base::Overloaded{
                        [](const StorageError::Locked&) { return std::string(kLockedText); },
                        [](const StorageError::NoRandom&) { return std::string(kNoRandomText); },
                        [](const StorageError::NotSealed&) { return std::string(kNotSealedText); },
                        [](const StorageError::Store& v) { return sync::to_string(v.error); },
                    },
                    e.kind);
}

std::optional<base::Cause> cause(const StorageError& e) {
  // to_string already gives the store error's text, so the chain goes on with that error's cause;
  // returning the error itself would repeat the text.
  if (auto v = e.get_if<StorageError::Store>()) return sync::cause(v->error);
  return std::nullopt;
}

void report(NotesApp& app, ui::Context& ctx, std::string_view what, std::string_view error) {
  fmt::print(stderr, "tovarn-notes: {}: {}\n", what, error);
  show(app, ctx, ui::NoticeKind::Error, fmt::format("{}: {}", what, error));
}

sync::Result<void> load_notes(NotesApp& app) {
  TOVARN_TRY(version, app.store.data_version());
  // Read before the rows: a change that lands in between is then newer than the number kept, and
  // does not pass for one already loaded.
  app.last_data_version = version;
  // Counting needs no keys, so the number of pending changes is also right while the notes are
  // locked.
  TOVARN_TRY(private_dirty, app.store.count_dirty(kPrivateNamespace));
  TOVARN_TRY(shared_dirty, app.store.count_dirty(kSharedNamespace));
  app.pending_changes = private_dirty + shared_dirty;

  // The vault keyring gates both namespaces: without it the shared notes leave the list as well,
  // even when a shared keyring is present.
  if (!app.vault_keyring) {
    app.loaded_notes.clear();
    app.loaded_folders.clear();
    return {};
  }
  // Filled aside and moved into the app once both namespaces are read, so a failed read leaves the
  // previous lists whole.
  std::vector<LoadedNote> loaded_notes;
  std::vector<LoadedFolder> loaded_folders;
  for (bool shared : {false, true}) {
    auto keys = keys_for(app, shared);
    // Missing shared keys are no failure; the shared items are just left out.
    if (!keys) continue;
    TOVARN_TRY_VOID(load_namespace(app, shared, *keys, loaded_notes, loaded_folders));
  }
  // Stable, so notes of equal time keep the store's order, private ones before shared ones.
  std::stable_sort(
      loaded_notes.begin(), loaded_notes.end(),
      [](const LoadedNote& a, const LoadedNote& b) { return sort_key(a) > sort_key(b); });

  app.loaded_notes = std::move(loaded_notes);
  // A selected folder that is gone falls back to all notes. This has to look at the local list
  // before it is moved into the app below.
  if (auto* in = app.place.get_if<SidebarPlace::InFolder>()) {
    const bool listed = std::any_of(loaded_folders.begin(), loaded_folders.end(),
                                    [&](const LoadedFolder& f) { return f.id == in->folder; });
    if (!listed) app.place = SidebarPlace::AllNotes{};
  }
  app.loaded_folders = std::move(loaded_folders);
  return {};
}

void reload_notes(NotesApp& app, ui::Context& ctx) {
  if (auto loaded = load_notes(app); !loaded) {
    report(app, ctx, kReadNotes, base::error_chain(loaded.error()));
  }
  // Asked for even when the load failed, since the write that led here may already be in the store
  // and still has to be sent.
  request_sync(app);
}

void refresh_open_note(NotesApp& app, ui::Context& ctx) {
  OpenNote& open = app.open;
  // While a save is due the editor holds text the store lacks, and a refresh would overwrite it.
  // The save itself then meets the newer version and puts the edit into a separate note.
  if (open.state != OpenNote::State::Stored || app.save_due) return;
  auto listed = std::find_if(app.loaded_notes.begin(), app.loaded_notes.end(),
                             [&](const LoadedNote& n) { return n.id == open.id; });
  if (listed == app.loaded_notes.end()) {
    close_open_note(app);
    show(app, ctx, ui::NoticeKind::Plain, std::string(kOpenDeleted));
    return;
  }
  // With the open note at version 3 and the row still at 3, the editor and its tags are left
  // alone; a row at 4 is taken over.
  if (listed->version == open.version) return;
  open.version = listed->version;
  if (!listed->content) return;  // the editor keeps its text
  const Note& note = *listed->content;
  open.text = note.text;
  open.tags = note.tags;
  open.folder = note.folder;
  open.extra = note.extra;
  open.created = note.created;
  open.shared = listed->shared;
  // The tag field holds its chips apart from open.tags, so both have to be set or the field would
  // show the old tags.
  std::vector<std::string> chips;
  for (const auto& t : open.tags) chips.emplace_back(t.view());
  app.tag_field.field.set_tags(std::move(chips));
}

StorageResult<ItemId> insert_item(NotesApp& app, bool shared, const NoteItem& item) {
  auto keys = keys_for(app, shared);
  if (!keys) return std::unexpected(StorageError::Locked{});
  // Drawn before sealing because the seal takes the id, and load_namespace later opens the body
  // with the id of its row.
  auto id = ItemId::random();
  if (!id) return std::unexpected(StorageError::NoRandom{id.error()});
  auto body = note::seal_item(item, *keys, *id);
  if (!body) {
    seal_failed(body.error());
    return std::unexpected(StorageError::NotSealed{});
  }
  auto inserted = app.store.insert(namespace_of(shared), *id, *body);
  // Wiped ahead of the check, so the failing path does not leave the body behind either.
  wipe_body(*body);
  if (!inserted) return std::unexpected(StorageError::Store{std::move(inserted).error()});
  return *id;
}

base::Result<std::int64_t, std::string> update_item(NotesApp& app, const ItemId& id,
                                                    const NoteItem& item,
                                                    std::int64_t expected_version) {
  bool shared = false;
  auto note = std::find_if(app.loaded_notes.begin(), app.loaded_notes.end(),
                           [&](const LoadedNote& n) { return n.id == id; });
  if (note != app.loaded_notes.end()) {
    shared = note->shared;
  } else {
    auto folder = std::find_if(app.loaded_folders.begin(), app.loaded_folders.end(),
                               [&](const LoadedFolder& f) { return f.id == id; });
    // An id found in neither list is treated as a private item.
    shared = folder != app.loaded_folders.end() && folder->shared;
  }
  auto keys = keys_for(app, shared);
  if (!keys) return std::unexpected(std::string("The notes are locked."));
  auto body = note::seal_item(item, *keys, id);
  if (!body) return std::unexpected(fmt::format("Could not seal it: {}", to_string(body.error())));
  auto updated = app.store.update(namespace_of(shared), id, *body, expected_version);
  wipe_body(*body);
  if (!updated) {
    return std::unexpected(
        fmt::format("Could not save it: {}", base::error_chain(updated.error())));
  }
  // A call without an error may still have written nothing: if version 3 is expected and the row
  // is at 4, the outcome is not Updated.
  const auto* done = std::get_if<sync::UpdateOutcome::Updated>(&updated->kind);
  if (done == nullptr) {
    return std::unexpected(
        std::string("It changed on another device meanwhile; try again after the sync."));
  }
  // The caller needs this for its next update, because the loaded lists keep the old version until
  // they are reloaded.
  return done->version;
}

StorageResult<void> insert_open_note(NotesApp& app, const Note& note) {
  TOVARN_TRY(id, insert_item(app, app.open.shared, note));
  // The row is there: from now on the open note is that item, whatever the read-back gives, so
  // a retry updates it rather than inserting a second one.
  OpenNote& open = app.open;
  open.state = OpenNote::State::Stored;
  open.id = id;
  // Stands in until the row is read back. If that read fails, the retry expects version 1.
  open.version = 1;
  // For a conflict copy this is where the editor's text changes to that of the copy.
  open.text = note.text;
  open.created = note.created;
  auto row = app.store.get(namespace_of(open.shared), id);
  if (!row) return std::unexpected(StorageError::Store{std::move(row).error()});
  if (!*row) return std::unexpected(StorageError::Store{sync::SyncError::NotFound{id}});
  open.version = (*row)->version;
  // Only the version was wanted from the row.
  wipe_body((*row)->body);
  return {};
}

StorageResult<SaveOutcome> store_open_note(NotesApp& app) {
  if (!app.save_due) return SaveOutcome::Nothing;
  // Cleared before anything can fail. save_open_note sets it again after an error; any other
  // caller has to do that itself, or the edit is no longer due.
  app.save_due.reset();
  OpenNote& open = app.open;
  auto keys = keys_for(app, open.shared);
  if (!keys) return std::unexpected(StorageError::Locked{});

  switch (open.state) {
    case OpenNote::State::None:
      return SaveOutcome::Nothing;
    case OpenNote::State::New: {
      // A new note of three spaces and no tags is not stored, but the same text with one tag is.
      if (text::trim(open.text.view()).empty() && open.tags.empty()) return SaveOutcome::Nothing;
      TOVARN_TRY_VOID(insert_open_note(app, open.to_note(now_ms())));
      return SaveOutcome::Stored;
    }
    case OpenNote::State::Stored:
      break;
  }

  Note note = open.to_note(now_ms());
  auto body = note::seal_item(note, *keys, open.id);
  if (!body) {
    seal_failed(body.error());
    return std::unexpected(StorageError::NotSealed{});
  }
  // open.version is the version the edit is based on, so a row that has moved past it is not
  // overwritten.
  auto updated = app.store.update(namespace_of(open.shared), open.id, *body, open.version);
  wipe_body(*body);
  if (!updated) return std::unexpected(StorageError::Store{std::move(updated).error()});
  if (auto* done = std::get_if<sync::UpdateOutcome::Updated>(&updated->kind)) {
    open.version = done->version;
    open.created = note.created;
    return SaveOutcome::Stored;
  }
  // The row moved on (another device's change was pulled, or the note was deleted): it keeps
  // that version, and the edit goes into a new note. The editor shows the copy's text only once
  // that note is stored, so a failed try leaves the text as typed for the next one.
  note.text = note::conflict_copy_text(note.text.view());
  // If the insert fails, the open note keeps its old id and version, so the retry meets the same
  // mismatch and comes back to this point.
  TOVARN_TRY_VOID(insert_open_note(app, note));
  return SaveOutcome::SeparateNote;
}

bool save_open_note(NotesApp& app, ui::Context& ctx) {
  auto stored = store_open_note(app);
  if (!stored) {
    report(app, ctx, kSaveNote, base::error_chain(stored.error()));
    // Makes the edit due again one second from now, and the wake-up below keeps the retry from
    // waiting for the next input event.
    app.save_due = ctx.now() + kRetry;
    ctx.wake_at(*app.save_due);
    return false;
  }
  switch (*stored) {
    case SaveOutcome::Nothing:
      break;
    case SaveOutcome::Stored:
      // The list still holds the version and text from before the save.
      reload_notes(app, ctx);
      break;
    case SaveOutcome::SeparateNote:
      show(app, ctx, ui::NoticeKind::Warning, std::string(kSeparateNote), kWarningTime);
      reload_notes(app, ctx);
      break;
  }
  // Also true when there was nothing to store; false is kept for a failed store.
  return true;
}

void reseal_notes(NotesApp& app, ui::Context& ctx) {
  if (!app.vault_keyring) return;
  // An item wants a new seal when it has none or an older one: with generation 5 as the newest,
  // items at 4 and unsealed items qualify and those at 5 do not. Without keys for the namespace
  // nothing does.
  auto wants_seal = [&](bool shared, const std::optional<std::uint32_t>& sealed) {
    auto newest = newest_generation(app, shared);
    return newest && (!sealed || *sealed < *newest);
  };
  std::vector<ResealJob> jobs;
  for (const LoadedNote& n : app.loaded_notes) {
    if (!n.content || !wants_seal(n.shared, n.sealed)) continue;
    const Note& c = *n.content;
    // Times of 0 are filled in from the row, so the sealed note carries its own: created 0 in a
    // row modified at 500 becomes 500.
    Note note{c.text,
              c.tags,
              c.folder,
              c.extra,
              c.created == 0 ? n.modified : c.created,
              c.modified == 0 ? n.modified : c.modified};
    jobs.push_back({std::move(note), n.id, n.version, n.shared, !n.sealed});
  }
  for (const LoadedFolder& f : app.loaded_folders) {
    if (!wants_seal(f.shared, f.sealed)) continue;
    Folder folder{f.folder.name, f.folder.parent, f.folder.time == 0 ? f.modified : f.folder.time};
    // Always false for folders, because the notice at the end counts notes.
    jobs.push_back({std::move(folder), f.id, f.version, f.shared, false});
  }

  std::uint64_t resealed = 0, encrypted = 0;
  for (const ResealJob& job : jobs) {
    auto keys = keys_for(app, job.shared);
    if (!keys) continue;
    auto body = note::seal_item(job.item, *keys, job.id);
    // One failure does not stop the rest. The item keeps its old seal, so a later run picks it up
    // again.
    if (!body) {
      fmt::print(stderr, "tovarn-notes: could not seal a note: {}\n", to_string(body.error()));
      continue;
    }
    auto updated = app.store.update(namespace_of(job.shared), job.id, *body, job.version);
    wipe_body(*body);
    if (!updated) {
      fmt::print(stderr, "tovarn-notes: could not seal a note: {}\n",
                 base::error_chain(updated.error()));
      continue;
    }
    auto* done = std::get_if<sync::UpdateOutcome::Updated>(&updated->kind);
    if (!done) continue;  // changed meanwhile: the next load sees it, and the next re-seal
    ++resealed;
    if (job.plain) ++encrypted;
    // Else the next store of the open note would take its own re-seal for another device's edit.
    if (app.open.state == OpenNote::State::Stored && app.open.id == job.id &&
        app.open.version == job.version) {
      // Moved on only if the editor was at the job's version. An editor at 3 with a job at 4 stays
      // at 3, so its next store still finds the mismatch and does not overwrite the newer text.
      app.open.version = done->version;
    }
  }
  if (encrypted == 1) {
    show(app, ctx, ui::NoticeKind::Success, "1 note is encrypted now.");
  } else if (encrypted > 1) {
    show(app, ctx, ui::NoticeKind::Success, fmt::format("{} notes are encrypted now.", encrypted));
  }
  // One reload serves all the jobs, and none is needed when no row was written.
  if (resealed > 0) reload_notes(app, ctx);
}

void resolve_conflicts(NotesApp& app, ui::Context& ctx) {
  if (!app.vault_keyring) return;
  struct Tagged {
    sync::ConflictRow row;
    bool shared;
  };
  // Both namespaces are read before any conflict is handled, so a failed read leaves them all in
  // the store for a later run.
  std::vector<Tagged> rows;
  for (bool shared : {false, true}) {
    auto read = app.store.conflicts(namespace_of(shared));
    if (!read) {
      // The rows read so far are given up here, and their bodies with them.
      for (Tagged& t : rows) wipe_body(t.row.body);
      report(app, ctx, kReadConflicts, base::error_chain(read.error()));
      return;
    }
    for (sync::ConflictRow& row : *read) rows.push_back({std::move(row), shared});
  }

  std::uint64_t copies = 0;
  for (Tagged& tagged : rows) {
    sync::ConflictRow& row = tagged.row;
    if (row.deleted) {
      // When the other device deleted it too, nothing came back and there is nothing to tell.
      auto live = app.store.get(namespace_of(tagged.shared), row.item_id);
      if (live && *live) wipe_body((*live)->body);
      // A failed read shows the notice as well; only a row known to be missing keeps it quiet.
      if (!live || *live) show(app, ctx, ui::NoticeKind::Plain, std::string(kDeletedBack));
      drop_conflict(app, ctx, row.conflict_id);
      continue;
    }
    // Missing keys become the Locked value, so a locked namespace is handled like any other body
    // that does not open.
    auto keys = keys_for(app, tagged.shared).value_or(SealKeys{notes::seal_keys::Locked{}});
    auto opened = notes::note::open_item(tagged.shared, row.body, keys, row.item_id);
    wipe_body(row.body);
    // The conflict row is not dropped here, so this device's version is still in the store for
    // another try.
    if (!opened) {
      show(app, ctx, ui::NoticeKind::Error,
           fmt::format("Could not save a conflicting version: {}", to_string(opened.error())));
      continue;
    }
    auto* note = std::get_if<Note>(&opened->item);
    // A folder gets no conflict copy: the stored row stands and this version of it is given up.
    if (!note) {
      drop_conflict(app, ctx, row.conflict_id);
      continue;
    }
    note->text = note::conflict_copy_text(note->text.view());
    // The copy is stored before the conflict is dropped. The other way round, a failed insert
    // would lose this device's version.
    auto copy = insert_item(app, tagged.shared, *note);
    if (!copy) {
      show(
          app, ctx, ui::NoticeKind::Error,
          fmt::format("Could not save a conflicting version: {}", base::error_chain(copy.error())));
      continue;
    }
    ++copies;
    drop_conflict(app, ctx, row.conflict_id);
  }
  // One notice and one reload, however many copies were made.
  if (copies > 0) {
    show(app, ctx, ui::NoticeKind::Warning, std::string(kConflictCopies), kWarningTime);
    reload_notes(app, ctx);
  }
}

void request_sync(NotesApp& app) {
  // A worker that was never set up and one that no longer takes commands give the same failed
  // status. When the send works, the status is left as it was.
  if (!app.worker_commands || !app.worker_commands->send(WorkerCommand::SyncNow{})) {
    app.sync_status = SyncStatus{worker_event::Failed{"the sync worker stopped"}};
  }
}

}  // namespace tovarn::notes_app
