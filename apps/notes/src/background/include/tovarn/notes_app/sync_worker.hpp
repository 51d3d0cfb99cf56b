#pragma once
// The notes sync worker: one detached thread per shown server that keeps its own connection to
// notes.db and to the server, syncs "notes" and "notes-shared" at once, every 30 seconds after
// the previous round and whenever the window asks, delivers the notes the user sends to other
// users' Inboxes, and tells the window what the server said. Bodies are opaque here: the window
// seals and opens them.
//
//   auto worker = notes_app::sync_worker::spawn(dirs, dirs.data / "notes.db", waker);
//   (void)worker.commands.send(WorkerCommand::SyncNow{});
//   ... on every update: while (auto e = worker.events.try_recv()) apply(*e);
//   ... dropping both ends (another server shown) ends the worker at its next send or wait.
//
// A good round reports Syncing, one Sent per queued note, Connected, then Synced.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tovarn/base/channel.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/base/one_of.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/base/rounds.hpp"
#include "tovarn/client/client.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/proto/messages.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/sync/sync.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::notes_app {

namespace worker_command {
// Start a round now.
struct SyncNow {
  friend bool operator==(const SyncNow&, const SyncNow&) = default;
};
// Deliver a note, already sealed for the recipient, to the recipient's Inbox.
struct Send {
  std::string recipient;  // user name
  proto::ItemId id;
  wire::Bytes body;
  friend bool operator==(const Send&, const Send&) = default;
};
}  // namespace worker_command

// From the window to the worker.
struct WorkerCommand : base::OneOf<worker_command::SyncNow, worker_command::Send> {
  using SyncNow = worker_command::SyncNow;
  using Send = worker_command::Send;
  using OneOf::OneOf;
  friend bool operator==(const WorkerCommand&, const WorkerCommand&) = default;
};

// What the server said after a good sync of "notes".
struct ServerState {
  std::vector<proto::SharedKey> shared_keys;  // as the server lists them
  std::string user;                           // this device's user
  std::vector<std::string> users;             // every user of the server
  std::vector<proto::PadlockEntry> padlocks;
  sync::SyncReport shared;  // of "notes-shared"
  friend bool operator==(const ServerState&, const ServerState&) = default;
};

namespace worker_event {
// The server has no address file; nothing was synced.
struct NotSetUp {
  friend bool operator==(const NotSetUp&, const NotSetUp&) = default;
};
// A round starts.
struct Syncing {
  friend bool operator==(const Syncing&, const Syncing&) = default;
};
// "notes" is in step with the server.
struct Synced {
  sync::SyncReport report;
  friend bool operator==(const Synced&, const Synced&) = default;
};
// notes.db did not open, or reading the address, connecting or syncing "notes" failed.
struct Failed {
  std::string text;
  friend bool operator==(const Failed&, const Failed&) = default;
};
// After a good sync of "notes": the server's state, or why asking for it failed.
struct Connected {
  base::Result<ServerState, std::string> state;
  friend bool operator==(const Connected&, const Connected&) = default;
};
// One queued note: delivered (`text` is the recipient) or not (`text` says why).
struct Sent {
  bool failed = false;
  std::string text;
  friend bool operator==(const Sent&, const Sent&) = default;
};
}  // namespace worker_event

// From the worker to the window.
struct WorkerEvent
    : base::OneOf<worker_event::NotSetUp, worker_event::Syncing, worker_event::Synced,
                  worker_event::Failed, worker_event::Connected, worker_event::Sent> {
  using NotSetUp = worker_event::NotSetUp;
  using Syncing = worker_event::Syncing;
  using Synced = worker_event::Synced;
  using Failed = worker_event::Failed;
  using Connected = worker_event::Connected;
  using Sent = worker_event::Sent;
  using OneOf::OneOf;
  friend bool operator==(const WorkerEvent&, const WorkerEvent&) = default;
};

namespace sync_worker {

// The local namespace of the notes all users of the server share.
inline constexpr std::string_view kSharedNamespace = "notes-shared";

// Wakes the window's loop from any thread; false once that loop has ended.
using Waker = std::function<bool()>;

// One line: the error's text, then ": " and the text of each cause in turn.
template <base::ErrorType E>
[[nodiscard]] std::string error_chain_text(const E& error) {
  return base::error_chain(error);
}

// The window's ends of a running worker.
struct Ends {
  base::Sender<WorkerCommand> commands;  // a failed send: the worker has ended
  base::Receiver<WorkerEvent> events;
};

// Starts `sync_worker_loop` on a detached thread. A thread that cannot be started ends the
// program.
[[nodiscard]] Ends spawn(client::ServerDirs dirs, std::filesystem::path notes_db, Waker waker);

// The thread's body. Opens its own store on `notes_db` (on failure: one Failed, a wake-up, the
// end), then runs rounds until the command senders are gone, an event cannot be sent or `wake`
// answers false. `wait` is the pause without commands after a round. Notes queued when it ends
// are dropped, undelivered and unreported.
void sync_worker_loop(client::ServerDirs dirs, std::filesystem::path notes_db,
                      base::Receiver<WorkerCommand> commands, base::Sender<WorkerEvent> events,
                      Waker wake, std::chrono::steady_clock::duration wait = base::kRoundWait);

// The server's shared keys, this device's user, the users, their padlocks and a sync of
// "notes-shared" with the server's shared "notes". The first failure ends it, as its chain text.
[[nodiscard]] base::Result<ServerState, std::string> server_state(client::Connection& connection,
                                                                  sync::LocalStore& store);

}  // namespace sync_worker
}  // namespace tovarn::notes_app
