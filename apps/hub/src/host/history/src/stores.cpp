/*
 * Holds a clips database for each server, opened on first use, and hands its syncing to a
 * background worker. The free functions join that list of stores with what the host knows at the
 * moment of the call: which vaults are unlocked and which servers are switched off for recording.
 * They name a store by its position in the history's vector, so an index is good only while that
 * vector keeps its order.
 */
#include "tovarn/hub/clip_history.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "tovarn/base/error.hpp"
#include "tovarn/base/thread.hpp"
#include "tovarn/clips/store.hpp"

namespace tovarn::hub::history {

ClipStore::ClipStore(const client::ServerDirs& dirs, std::uint64_t vault)
    : name(dirs.name),
      clips_path(dirs.data / "clips.db"),
      config_dir(dirs.config),
      notes_path(dirs.data / "notes.db"),
      vault_id(vault),
      dirs_(dirs) {}

base::Result<sync::LocalStore*, std::string> ClipStore::open() {
  // A failed open leaves `store` empty, so the next call tries again. The pointer returned refers
  // into this object and does not outlive it or follow it when it is moved.
  if (!store) {
    auto opened = tovarn::clips::open_store(clips_path);
    if (!opened)
      return std::unexpected(
          fmt::format("Could not open the clips: {}", base::error_chain(opened.error())));
    store.emplace(std::move(*opened));
  }
  return &*store;
}

void ClipStore::start_sync(const ui::Waker& waker) {
  // The directory has to exist before the worker starts. On failure `sync` stays empty, which
  // turns nudge_sync into a no-op, and the caller is not told beyond the line on stderr.
  if (auto made = client::servers::ensure_private_dir(config_dir); !made) {
    fmt::print(stderr, "tovarn-hub: the clips will not sync: {}\n",
               base::error_chain(made.error()));
    return;
  }
  auto [nudge, nudges] = base::channel<base::Nudge>();
  auto [report, reports] = base::channel<tovarn::clips::ClipSyncStatus>();
  // The worker gets its own copies of the directories and the path instead of `this`, so it does
  // not depend on where the ClipStore lives. The lambda is mutable because the channel ends are
  // moved out of it.
  base::start_worker("tovarn-hub",
                     [dirs = dirs_, clips_path = clips_path, nudges = std::move(nudges),
                      report = std::move(report), waker]() mutable {
                       tovarn::clips::worker::clip_sync_worker(
                           dirs, clips_path, std::move(nudges), std::move(report),
                           [waker] { return waker.wake(); }, base::kRoundWait);
                     });
  sync.emplace(Sync{std::move(nudge), std::move(reports)});
}

void ClipStore::nudge_sync() {
  // A worker that has ended has nothing left to sync.
  if (sync) (void)sync->nudge.send({});
}

ClipHistory::ClipHistory(std::vector<ClipStore> all) : stores(std::move(all)) {}

std::vector<UnlockedStore> unlocked_clip_stores(const ClipHistory& history, ClipHost& host) {
  std::vector<UnlockedStore> out;
  for (std::size_t i = 0; i < history.stores.size(); ++i)
    if (auto keys = host.vault_keys(history.stores[i].vault_id))
      out.push_back({i, std::move(*keys)});
  return out;
}

namespace {

bool records(const ClipStore& store, const ClipSettings& settings, std::size_t store_count) {
  // With a single store the off list is ignored: "a" listed in `clips_off` still records when it
  // is alone, but not once a second store exists.
  if (store_count < 2) return true;
  return std::ranges::find(settings.clips_off, store.name) == settings.clips_off.end();
}

}  // namespace

std::vector<UnlockedStore> recording_stores(const ClipHistory& history, ClipHost& host,
                                            std::vector<UnlockedStore> unlocked) {
  const ClipSettings settings = host.settings();
  std::vector<UnlockedStore> out;
  for (auto& entry : unlocked)
    if (records(history.stores.at(entry.index), settings, history.stores.size()))
      out.push_back(std::move(entry));
  // The others' keyrings go with `unlocked`, each wiping itself.
  return out;
}

std::string device_name(const ClipHistory& history, ClipHost& host, std::size_t index) {
  return host.device_name(history.stores.at(index).vault_id);
}

// Picks in three steps: the first recording store whose vault is locked, else the first recording
// store, else the first store of all. With a switched off, b unlocked and c locked the answer is
// c; with c unlocked too it is b; with all three switched off it is a.
std::optional<std::uint64_t> server_to_unlock(const ClipHistory& history, ClipHost& host) {
  if (history.stores.empty()) return std::nullopt;
  const ClipSettings settings = host.settings();
  std::optional<std::uint64_t> first;
  for (const auto& store : history.stores) {
    if (!records(store, settings, history.stores.size())) continue;
    if (host.vault_state(store.vault_id) == VaultState::Locked) return store.vault_id;
    if (!first) first = store.vault_id;
  }
  return first ? *first : history.stores.front().vault_id;
}

}  // namespace tovarn::hub::history
