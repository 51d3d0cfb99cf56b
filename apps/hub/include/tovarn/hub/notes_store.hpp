#pragma once
// The hub's record of one server's notes store, and its sent-notes worker: a detached thread that
// keeps the server's "inbox" in step (one round at once, then on a nudge or 30 seconds after the
// previous round ended) and reports each round, waking the hub's loop. The hub reads the reports
// on its tick and files what arrived into the Inbox folder once the server's vault is open.
//
//   auto notes = hub::worker::notes_db_path(index, dirs);
//   hub::worker::start_inbox_worker(notes, waker);   // waker: false once the loop has ended
//   ... on a tick: while (auto r = notes.reports->try_recv()) ...;  (void)notes.nudge->send({});
//   ... dropping `notes` (or starting again) ends the worker.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tovarn/base/channel.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/base/rounds.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/notes/inbox.hpp"
#include "tovarn/proto/messages.hpp"
#include "tovarn/vault/keyring.hpp"

namespace tovarn::hub {

// One server's notes.db as the hub keeps track of it. Main thread only.
struct NotesStore {
  std::size_t server = 0;   // the vault index of the server
  client::ServerDirs dirs;  // its folders; `dirs.config` is the server's config folder
  std::filesystem::path notes_db;
  // The running sent-notes worker's ends; none before it is started.
  std::optional<base::Receiver<notes::InboxReport>> reports;
  std::optional<base::Sender<base::Nudge>> nudge;
  // The server's shared keys and the live items of "inbox", as the last Synced report gave them.
  std::vector<proto::SharedKey> shared_keys;
  std::uint64_t inbox_items = 0;
  // Whether the server's vault was unlocked when the tick last looked.
  bool unlocked = false;
};

namespace worker {

// The record of server `server`'s notes store: notes.db in its data folder, no worker yet.
[[nodiscard]] NotesStore notes_db_path(std::size_t server, const client::ServerDirs& dirs);

// Creates the server's config folder (mode 0700) and starts its sent-notes worker, whose ends
// replace (and so end) any earlier worker's in `store`. When the folder cannot be made it says
// "tovarn-hub: sent notes will not come: ..." on standard error and starts nothing. A thread that
// cannot be started ends the process. `waker` wakes the hub's loop and answers false once the
// loop has ended.
void start_inbox_worker(NotesStore& store, std::function<bool()> waker);

// The sent-notes thread's body: opens `notes_db` (on failure reports Failed, wakes and ends), then
// runs a round of notes::inbox::sync at once and after every nudge or `wait`, reporting each and
// waking. Nudges that pile up during a round count as one. Ends once every nudge sender is gone,
// the report receiver is gone or `wake` answers false.
void inbox_worker(client::ServerDirs dirs, std::filesystem::path notes_db,
                  base::Receiver<base::Nudge> nudges, base::Sender<notes::InboxReport> reports,
                  std::function<bool()> wake,
                  std::chrono::steady_clock::duration wait = base::kRoundWait);

// The keyring that opens notes sent under the server's shared keys: built from the keys the last
// round reported, or, when it reported none, read from `shared_keys_file` ("shared.keys" beside
// notes.db) with the vault keyring. The error is a text for the hub's log.
[[nodiscard]] base::Result<vault::Keyring, std::string> old_shared_key(
    std::span<const proto::SharedKey> reported, const std::filesystem::path& shared_keys_file,
    const vault::Keyring& vault_keyring);

}  // namespace worker
}  // namespace tovarn::hub
