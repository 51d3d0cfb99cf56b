#pragma once
// The one-shot notes sync: after the hub wrote into a server's notes.db (a quick note, a clip
// saved as a note, received notes filed) a short-lived thread of its own sends the change to the
// server. Nothing reaches the windows: a failure is one line on standard error, and the note stays
// in the local store for the next sync to take along. Several may run at once for one store.
//
//   hub::quick_note::spawn_sync(dirs, dirs.data / "notes.db");

#include <filesystem>

#include "tovarn/client/servers.hpp"

namespace tovarn::hub::quick_note {

// Starts `sync_once` on a detached thread; a thread that cannot be started ends the process.
void spawn_sync(client::ServerDirs dirs, std::filesystem::path notes_db);

// Creates the server's config folder when missing, then syncs "notes" of `notes_db` once.
// Writes "tovarn-hub: could not sync the quick note: ..." when the folder cannot be made and
// "tovarn-hub: the quick note is saved on this device, not synced yet: ..." when the sync fails;
// nothing otherwise (a server without an address included).
void sync_once(const client::ServerDirs& dirs, const std::filesystem::path& notes_db);

}  // namespace tovarn::hub::quick_note
