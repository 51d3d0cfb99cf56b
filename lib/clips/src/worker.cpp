/*
 * Syncs the clips namespace with the server in rounds, keeping one connection between them and
 * sending each round's status to the reports channel.
 */
#include "tovarn/clips/worker.hpp"

#include <utility>

#include "tovarn/clips/store.hpp"

namespace tovarn::clips::worker {

ClipSyncStatus sync_clips(const client::ServerDirs& dirs, sync::LocalStore& store,
                          std::optional<client::Connection>& slot) {
  auto address = dirs.address();
  if (!address) return ClipSyncStatus::Failed{status_text(address.error())};
  // A missing address has its own status, apart from an address that could not be read.
  if (!*address) return ClipSyncStatus::NoAddress{};

  // A connection from an earlier round is used again; only an empty slot connects, as in the first
  // round or after a failed sync.
  if (!slot) {
    auto connected = dirs.connect(**address);
    if (!connected) return ClipSyncStatus::Failed{status_text(connected.error())};
    slot.emplace(std::move(connected->connection));
  }

  auto report = sync::sync_namespace(*slot, store, kNamespace);
  if (!report) {
    // The connection may be mid-conversation; only a fresh one is safe to use again.
    slot.reset();
    return ClipSyncStatus::Failed{status_text(report.error())};
  }
  return ClipSyncStatus::Synced{*report};
}

void clip_sync_worker(client::ServerDirs dirs, std::filesystem::path clips_db,
                      base::Receiver<base::Nudge> nudges, base::Sender<ClipSyncStatus> reports,
                      std::function<bool()> wake, std::chrono::steady_clock::duration wait) {
  auto store = sync::LocalStore::open(clips_db);
  if (!store) {
    // Without a store there are no rounds, so this is the only report.
    if (reports.send(ClipSyncStatus::Failed{status_text(store.error())})) wake();
    return;
  }
  // Lives outside the rounds, which borrow it by reference, so the connection outlasts each one.
  std::optional<client::Connection> slot;
  // How it ended does not matter: each way means nobody is listening.
  (void)base::run_rounds(nudges, reports, wake, [&] { return sync_clips(dirs, *store, slot); },
                         {.before_each = ClipSyncStatus::Syncing{}, .wait = wait});
}

}  // namespace tovarn::clips::worker
