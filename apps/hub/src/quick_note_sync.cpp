/*
 * Syncs the quick note once, on a background thread or on the caller's own, and tells of a failure
 * only on standard error.
 */
#include "tovarn/hub/quick_note_sync.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "tovarn/base/error.hpp"
#include "tovarn/base/thread.hpp"
#include "tovarn/notes/worker.hpp"

namespace tovarn::hub::quick_note {

void spawn_sync(client::ServerDirs dirs, std::filesystem::path notes_db) {
  // The lambda owns both values, because sync_once takes references and this function's parameters
  // are gone once it returns.
  base::start_worker("tovarn-hub",
                     [dirs = std::move(dirs), db = std::move(notes_db)] { sync_once(dirs, db); });
}

void sync_once(const client::ServerDirs& dirs, const std::filesystem::path& notes_db) {
  if (auto made = client::servers::ensure_private_dir(dirs.config); !made) {
    fmt::print(stderr, "tovarn-hub: could not sync the quick note: {}\n",
               base::error_chain(made.error()));
    return;
  }
  auto outcome = notes::worker::sync_once(dirs, notes_db);
  // Only a failure is printed; other outcomes pass silently.
  if (auto failed = outcome.get_if<notes::NotesSyncOutcome::Failed>())
    fmt::print(stderr, "tovarn-hub: the quick note is saved on this device, not synced yet: {}\n",
               failed->text);
}

}  // namespace tovarn::hub::quick_note
