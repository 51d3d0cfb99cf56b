/*
 * Keeps the notes in step with the server on a thread of its own. spawn creates the two channels
 * and starts the thread; sync_worker_loop opens the local store and lets base::run_rounds drive a
 * Worker through three callbacks that wake the window, run a round and take a command. A round
 * syncs first, then sends the queued notes, then reads the server's state if the sync went well.
 * The connection is kept from one round to the next, and once the window is found to be gone the
 * worker skips what is left.
 */
#include "tovarn/notes_app/sync_worker.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <system_error>
#include <thread>
#include <utility>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/base/thread.hpp"
#include "tovarn/notes/worker.hpp"

namespace tovarn::notes_app::sync_worker {
namespace {

using Outcome = notes::NotesSyncOutcome;

// Holds references to the directories, the event sender and the waker, which are parameters of
// sync_worker_loop, so it must not outlive that call. It is used from that one thread and needs no
// lock.
class Worker {
 public:
  Worker(const client::ServerDirs& dirs, sync::LocalStore store,
         const base::Sender<WorkerEvent>& events, Waker& wake)
      : dirs_(dirs), store_(std::move(store)), events_(events), wake_(wake) {}

  // One round after Syncing; its last event, the outcome of "notes", is returned for the loop to
  // send. Once the window is gone the remaining steps are skipped.
  WorkerEvent round() {
    // The sync comes first because it is what puts a connection into slot_, which deliver and
    // server_state then use.
    auto outcome = notes::worker::sync_notes(dirs_, store_, slot_);
    deliver(outcome);
    // Synced is taken to mean that slot_ is filled, as it is dereferenced without a further test.
    if (outcome.is<Outcome::Synced>() && !ended_) {
      auto state = server_state(*slot_, store_);
      // A failed step may leave the connection mid-conversation.
      if (!state) slot_.reset();
      // The event carries the state or the error text, so a failed state read still reaches the
      // window as Connected while the round itself ends as Synced.
      report(WorkerEvent::Connected{std::move(state)});
    }
    return std::visit(
        base::Overloaded{
            [](const Outcome::NotSetUp&) -> WorkerEvent { return WorkerEvent::NotSetUp{}; },
            [](const Outcome::Synced& s) -> WorkerEvent { return WorkerEvent::Synced{s.report}; },
            [](const Outcome::Failed& f) -> WorkerEvent { return WorkerEvent::Failed{f.text}; },
        },
        outcome.kind);
  }

  // Queues the note and leaves the sending to the next round. Commands of another kind add nothing
  // to the queue.
  void take(WorkerCommand command) {
    if (auto send = std::get_if<WorkerCommand::Send>(&command.kind))
      queue_.push_back(std::move(*send));
  }

  // Wakes the window; false from the first time the window's loop has ended.
  bool wake() {
    // ended_ is tested first, so the waker is not called again once it has returned false.
    if (!ended_ && !wake_()) ended_ = true;
    return !ended_;
  }

 private:
  // Both a refused send and a failed wake set ended_, after which no further event is sent from
  // here.
  bool report(WorkerEvent event) {
    if (ended_) return false;
    if (!events_.send(std::move(event))) {
      ended_ = true;
      return false;
    }
    return wake();
  }

  // Every queued note, in the order it was asked for; none is kept for a later round.
  void deliver(const Outcome& outcome) {
    auto queued = std::exchange(queue_, {});
    for (auto& note : queued) {
      if (ended_) return;
      // The first field marks a failure. The second is then the reason, and on success the
      // recipient.
      WorkerEvent::Sent sent;
      // Without a connection each queued note is answered with a failure. A sync that failed with
      // "timed out" gives "the server was not reached: timed out"; any other outcome gives "no
      // server is set up".
      if (!slot_) {
        auto failed = outcome.get_if<Outcome::Failed>();
        sent = {true, failed ? fmt::format("the server was not reached: {}", failed->text)
                             : "no server is set up"};
      } else if (auto done = slot_->send_to_inbox(note.recipient, note.id, std::move(note.body));
                 !done) {
        // The server refused this one note; the connection stays good for the next.
        sent = {true, error_chain_text(done.error())};
      } else {
        sent = {false, note.recipient};
      }
      report(std::move(sent));
    }
  }

  const client::ServerDirs& dirs_;
  sync::LocalStore store_;
  const base::Sender<WorkerEvent>& events_;
  Waker& wake_;
  // Empty until a sync has connected, and emptied again when server_state fails, so that the next
  // round starts on a new connection.
  notes::ConnectionSlot slot_;
  std::vector<WorkerCommand::Send> queue_;
  bool ended_ = false;
};

}  // namespace

Ends spawn(client::ServerDirs dirs, std::filesystem::path notes_db, Waker waker) {
  auto [command_sender, command_receiver] = base::channel<WorkerCommand>();
  auto [event_sender, event_receiver] = base::channel<WorkerEvent>();
  // The paths, the inner channel ends and the waker move into the thread, so it depends on nothing
  // the caller keeps alive.
  base::start_worker("tovarn-notes",
                     [dirs = std::move(dirs), notes_db = std::move(notes_db),
                      commands = std::move(command_receiver), events = std::move(event_sender),
                      waker = std::move(waker)]() mutable {
                       sync_worker_loop(std::move(dirs), std::move(notes_db), std::move(commands),
                                        std::move(events), std::move(waker), base::kRoundWait);
                     });
  return {std::move(command_sender), std::move(event_receiver)};
}

void sync_worker_loop(client::ServerDirs dirs, std::filesystem::path notes_db,
                      base::Receiver<WorkerCommand> commands, base::Sender<WorkerEvent> events,
                      Waker wake, std::chrono::steady_clock::duration wait) {
  // A store that does not open ends the worker for good: one Failed event is sent, and both
  // channel ends go away with the return.
  auto store = sync::LocalStore::open(notes_db);
  if (!store) {
    if (events.send(WorkerEvent::Failed{error_chain_text(store.error())})) wake();
    return;
  }
  Worker worker(dirs, std::move(*store), events, wake);
  // How it ended does not matter: each way means nobody is listening.
  (void)base::run_rounds(
      commands, events, [&] { return worker.wake(); }, [&] { return worker.round(); },
      [&](WorkerCommand command) { worker.take(std::move(command)); },
      {.before_each = WorkerEvent::Syncing{}, .wait = wait});
}

// Reads everything over one connection and stops at the first failure, so the caller gets a
// complete state or an error text and no partial result. After a failure the connection must not
// be used again; round drops it.
base::Result<ServerState, std::string> server_state(client::Connection& connection,
                                                    sync::LocalStore& store) {
  auto failed = [](const auto& error) { return std::unexpected(error_chain_text(error)); };
  ServerState state;
  auto keys = connection.shared_keys();
  if (!keys) return failed(keys.error());
  state.shared_keys = std::move(*keys);
  auto account = connection.account();
  if (!account) return failed(account.error());
  state.user = std::move(account->user);
  auto users = connection.user_names();
  if (!users) return failed(users.error());
  state.users = std::move(*users);
  auto padlocks = connection.padlocks();
  if (!padlocks) return failed(padlocks.error());
  state.padlocks = std::move(*padlocks);
  // The shared notes get a sync round of their own, in kSharedNamespace, over the same connection
  // and store.
  auto shared =
      sync::sync_round(connection, store, kSharedNamespace, {.shared = true, .name = "notes"});
  if (!shared) return failed(shared.error());
  state.shared = *shared;
  return state;
}

}  // namespace tovarn::notes_app::sync_worker
