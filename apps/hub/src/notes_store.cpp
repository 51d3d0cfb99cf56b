/*
 * Sets up one server's notes record, runs the background thread that syncs its notes, and picks
 * the keyring for the old shared key. A record starts with its server and paths only; starting the
 * worker adds the sender of nudges and the receiver of reports, while the thread holds the
 * opposite ends. The thread opens the local store once and then syncs in rounds until nobody is
 * listening.
 */
#include "tovarn/hub/notes_store.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "tovarn/base/error.hpp"
#include "tovarn/base/thread.hpp"
#include "tovarn/vault/error.hpp"
#include "tovarn/vault/state_files.hpp"

namespace tovarn::hub::worker {

NotesStore notes_db_path(std::size_t server, const client::ServerDirs& dirs) {
  NotesStore store;
  store.server = server;
  store.dirs = dirs;
  store.notes_db = dirs.data / "notes.db";
  return store;
}

void start_inbox_worker(NotesStore& store, std::function<bool()> waker) {
  // Checked before the channels are made, so on failure the record keeps the ends it had and no
  // thread starts.
  if (auto made = client::servers::ensure_private_dir(store.dirs.config); !made) {
    fmt::print(stderr, "tovarn-hub: sent notes will not come: {}\n",
               base::error_chain(made.error()));
    return;
  }
  auto [nudge, nudges] = base::channel<base::Nudge>();
  auto [report, reports] = base::channel<notes::InboxReport>();
  base::start_worker("tovarn-hub",
                     [dirs = store.dirs, db = store.notes_db, nudges = std::move(nudges),
                      report = std::move(report), waker = std::move(waker)]() mutable {
                       inbox_worker(std::move(dirs), std::move(db), std::move(nudges),
                                    std::move(report), std::move(waker));
                     });
  store.reports = std::move(reports);
  store.nudge = std::move(nudge);
}

void inbox_worker(client::ServerDirs dirs, std::filesystem::path notes_db,
                  base::Receiver<base::Nudge> nudges, base::Sender<notes::InboxReport> reports,
                  std::function<bool()> wake, std::chrono::steady_clock::duration wait) {
  auto store = sync::LocalStore::open(notes_db);
  if (!store) {
    // Wakes the listener only if the report could be sent; there is nothing to wake for once the
    // receiver is gone.
    if (reports.send(notes::InboxReport::Failed{notes::inbox::error_text(store.error())})) wake();
    return;
  }
  // Lives outside the rounds so that each sync is handed the same slot.
  notes::ConnectionSlot slot;
  // How it ended does not matter: each way means nobody is listening.
  (void)base::run_rounds(
      nudges, reports, wake,
      [&]() -> notes::InboxReport { return notes::inbox::sync(dirs, *store, slot); },
      {.wait = wait});
}

base::Result<vault::Keyring, std::string> old_shared_key(
    std::span<const proto::SharedKey> reported, const std::filesystem::path& shared_keys_file,
    const vault::Keyring& vault_keyring) {
  // Reported keys take precedence: if there are some but they do not form a keyring, that error is
  // returned and the kept file is not tried.
  if (!reported.empty()) {
    auto keyring = vault::Keyring::from_server_keys(reported);
    if (!keyring) return std::unexpected(base::error_chain(keyring.error()));
    return std::move(*keyring);
  }
  auto does_not_read = [](const vault::VaultError& error) {
    return std::unexpected(fmt::format("the old shared key kept on this device does not read: {}",
                                       base::error_chain(error)));
  };
  auto kept = vault::shared::read_keys_file(shared_keys_file, vault_keyring);
  if (!kept) return does_not_read(kept.error());
  // A missing file reads as nothing; here it is a failure like any other.
  if (!*kept)
    return does_not_read(vault::VaultError::KeysFile{
        shared_keys_file, std::make_error_code(std::errc::no_such_file_or_directory)});
  // Two layers come off here, the result and the optional inside it, both checked above.
  return std::move(**kept);
}

}  // namespace tovarn::hub::worker
