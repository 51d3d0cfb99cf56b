#pragma once
// Clip synchronisation. Every server that keeps a clip history has a worker thread of its own: it
// opens its own handle on the server's clips.db, keeps its own connection to the server, runs one
// sync run at once and another whenever the hub nudges it or 30 seconds after the previous run
// ended, and reports each step on a channel, waking the hub after each report. A run moves sealed
// bodies only: it opens no clip and needs no keyring.
//
//   auto [nudge, nudges] = base::channel<base::Nudge>();
//   auto [report, reports] = base::channel<ClipSyncStatus>();
//   std::thread(worker::clip_sync_worker, dirs, dirs.data / "clips.db", std::move(nudges),
//               std::move(report), waker).detach();
//   ... after every local change: (void)nudge.send({});  dropping `nudge` ends the worker.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "tovarn/base/channel.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/base/one_of.hpp"
#include "tovarn/base/rounds.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/sync/sync.hpp"

namespace tovarn::clips {

namespace clip_sync_status {
// The server folder has no address yet; nothing was tried.
struct NoAddress {
  friend bool operator==(const NoAddress&, const NoAddress&) = default;
};
// A run starts (sent by the worker, not by the run).
struct Syncing {
  friend bool operator==(const Syncing&, const Syncing&) = default;
};
struct Synced {
  sync::SyncReport report;
  friend bool operator==(const Synced&, const Synced&) = default;
};
// The run, the connection or the opening of the store failed: the error and its causes.
struct Failed {
  std::string text;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace clip_sync_status

// What the clip-sync worker reports after each step.
struct ClipSyncStatus : base::OneOf<clip_sync_status::NoAddress, clip_sync_status::Syncing,
                                    clip_sync_status::Synced, clip_sync_status::Failed> {
  using NoAddress = clip_sync_status::NoAddress;
  using Syncing = clip_sync_status::Syncing;
  using Synced = clip_sync_status::Synced;
  using Failed = clip_sync_status::Failed;
  using OneOf::OneOf;
  friend bool operator==(const ClipSyncStatus&, const ClipSyncStatus&) = default;
};

namespace worker {

// One line: the error's text, then ": " and the text of each cause in turn.
template <base::ErrorType E>
[[nodiscard]] std::string status_text(const E& error) {
  return base::error_chain(error);
}

// One run: reads server.addr, connects into `slot` when it is empty (pinning the server's key on
// first contact) and syncs the namespace "clips" with this device's user's. A failed sync empties
// the slot, so the next run connects afresh; a failed connect leaves it empty. Never Syncing.
[[nodiscard]] ClipSyncStatus sync_clips(const client::ServerDirs& dirs, sync::LocalStore& store,
                                        std::optional<client::Connection>& slot);

// The worker thread's body: opens `clips_db` (on failure reports Failed, wakes and ends), then
// runs, reporting Syncing before each run and its status after it. `wake` answers false once the
// hub's loop has ended. Ends when every nudge sender is gone, the report receiver is gone or
// `wake` answers false. `wait` is the pause without nudges after a run ends.
void clip_sync_worker(client::ServerDirs dirs, std::filesystem::path clips_db,
                      base::Receiver<base::Nudge> nudges, base::Sender<ClipSyncStatus> reports,
                      std::function<bool()> wake,
                      std::chrono::steady_clock::duration wait = base::kRoundWait);

}  // namespace worker
}  // namespace tovarn::clips
