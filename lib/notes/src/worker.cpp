/*
 * Runs one sync round for the namespace kNamespace and reports failures as outcome values;
 * sync_once supplies sync_notes with a store and an empty slot that last for that single call.
 */
#include "tovarn/notes/worker.hpp"

#include <utility>

namespace tovarn::notes::worker {

NotesSyncOutcome sync_notes(const client::ServerDirs& dirs, sync::LocalStore& store,
                            ConnectionSlot& slot) {
  auto address = dirs.address();
  if (!address) return NotesSyncOutcome::Failed{error_text(address.error())};
  if (!*address) return NotesSyncOutcome::NotSetUp{};

  // A filled slot is reused, so a caller that keeps it connects once for many rounds.
  if (!slot) {
    auto connected = dirs.connect(**address);
    if (!connected) return NotesSyncOutcome::Failed{error_text(connected.error())};
    slot.emplace(std::move(connected->connection));
  }

  auto report = sync::sync_namespace(*slot, store, kNamespace);
  if (!report) {
    // Dropping the connection makes the next call with this slot connect afresh.
    slot.reset();
    return NotesSyncOutcome::Failed{error_text(report.error())};
  }
  return NotesSyncOutcome::Synced{*report};
}

NotesSyncOutcome sync_once(const client::ServerDirs& dirs, const std::filesystem::path& notes_db) {
  auto store = sync::LocalStore::open(notes_db);
  if (!store) return NotesSyncOutcome::Failed{error_text(store.error())};
  ConnectionSlot slot;
  return sync_notes(dirs, *store, slot);
}

}  // namespace tovarn::notes::worker
