#pragma once
// The vault worker: one background thread per server vault. It owns everything that may block:
// the server's `pass.db`, the connection to the server, Argon2id and reading import files. It
// syncs "pass" at start, whenever `wait` passes without a command, and after SyncNow,
// ReplaceSharedKey and Keys with a pair; each good round is followed by the shared-key step.
//
//   auto [commands, events] = vault_worker::spawn(dirs, files, params, loop.waker());
//   (void)commands.send(VaultCommand::Unlock{std::move(password)});
//   ... on the window's tick: for (auto& e : worker::drain_events(events)) apply(e);
//   Dropping `commands` ends the worker.
//
// Every event is followed by waking the window's loop. The worker ends at once when an event
// cannot be sent, the waker answers false or the window drops its command sender.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tovarn/base/channel.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/client/client.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/pass/files.hpp"
#include "tovarn/pass/vault_worker_messages.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/vault/crypto.hpp"
#include "tovarn/vault/state_files.hpp"

namespace tovarn::pass {

namespace vault_worker {

inline constexpr std::chrono::seconds kSyncWait{30};
// Import files above this are refused before they are read.
inline constexpr std::size_t kMaxImportFile = std::size_t{256} << 20;

// The connection the worker keeps between rounds and commands; empty until a step needs one.
using HeldConnection = std::optional<client::Connection>;

// The window's ends of a worker's two channels.
struct Ends {
  base::Sender<VaultCommand> commands;
  base::Receiver<VaultEvent> events;
};

// Everything the thread is started with.
struct StartData {
  client::ServerDirs server;  // its config folder holds server.addr, server.pub and device.key
  PassFiles files;
  vault::KdfParams params;  // for new key items
  base::Receiver<VaultCommand> commands;
  base::Sender<VaultEvent> events;
  ui::Waker waker;
  std::chrono::steady_clock::duration wait = kSyncWait;
};

// Starts the worker on a detached thread; a thread that cannot start ends the program with
// "failed to spawn thread".
[[nodiscard]] Ends spawn(client::ServerDirs server, PassFiles files, vault::KdfParams params,
                         ui::Waker waker, std::chrono::steady_clock::duration wait = kSyncWait);

void thread_main(StartData start);
// Returns when the thread is to end.
void vault_worker_loop(StartData& start);

// The error's text, then ": " and the text of each cause in turn.
template <base::ErrorType E>
[[nodiscard]] std::string error_text(const E& error) {
  return base::error_chain(error);
}

// The held connection, or a new one kept in `held`: NoServer without an address, Unreachable
// when the address does not read or the connection fails.
[[nodiscard]] base::Result<client::Connection*, WorkerError> connect(
    const client::ServerDirs& server, HeldConnection& held);

// One round of "pass": NoServer, Synced or SyncFailed. A failed sync drops the connection.
[[nodiscard]] VaultEvent sync_round(const client::ServerDirs& server, sync::LocalStore& store,
                                    HeldConnection& held);

// Unlocks with the master password; needs no server.
[[nodiscard]] base::Result<vault::UnlockedVault, WorkerError> open_keyring(
    sync::LocalStore& store, const std::filesystem::path& generation_file,
    const base::SecretString& password);

// Seals the keyring under a new master password; the next round carries it to the server.
[[nodiscard]] base::Result<vault::UnlockedVault, WorkerError> change_password(
    sync::LocalStore& store, const std::filesystem::path& generation_file,
    const base::SecretString& current, const base::SecretString& new_password,
    const vault::KdfParams& params);

// After a good round: the shared keyring (with a pair), the account, the users' count and a
// round of the shared logins. Never drops the connection.
[[nodiscard]] VaultEvent shared_key_step(client::Connection& connection, sync::LocalStore& store,
                                         const std::optional<vault::Padlock>& pair,
                                         const std::filesystem::path& shared_copy, bool replace);

// The shared keyring from `shared.copy` alone, after Keys with a pair.
[[nodiscard]] VaultEvent load_shared_copy(const vault::Padlock& pair,
                                          const std::filesystem::path& shared_copy);

// Reads a KeePass database or a Bitwarden export; both files' bytes are wiped on every path.
[[nodiscard]] base::Result<import::Import, std::string> import(
    const std::filesystem::path& path, const std::optional<base::SecretString>& password,
    const std::optional<std::filesystem::path>& key_file);

// The first key item of the account's vault, made against the server.
[[nodiscard]] base::Result<vault::UnlockedVault, WorkerError> create_vault(
    const client::ServerDirs& server, sync::LocalStore& store, HeldConnection& held,
    const std::filesystem::path& generation_file, const base::SecretString& password,
    const vault::KdfParams& params);
[[nodiscard]] vault::Result<vault::UnlockedVault> create(sync::LocalStore& store,
                                                         client::Connection& connection,
                                                         const base::SecretString& password,
                                                         const vault::KdfParams& params,
                                                         vault::SeenGeneration& seen);

// A new generation of the vault key, every entry sealed again under it; with a new password the
// key item is sealed under that one.
[[nodiscard]] base::Result<Rekeyed, WorkerError> replace_vault_key(
    const client::ServerDirs& server, sync::LocalStore& store, HeldConnection& held,
    const std::filesystem::path& generation_file, const base::SecretString& password,
    const std::optional<base::SecretString>& new_password, const vault::KdfParams& params);
// Once the server took the new key item the re-key is a success: what fails after that is left
// in the report's pending, and later upkeep seals the rest again.
[[nodiscard]] vault::Result<RekeyReport> rekey(
    vault::UnlockedVault& vault, sync::LocalStore& store, client::Connection& connection,
    const std::optional<base::SecretString>& new_password, const vault::KdfParams& params,
    vault::SeenGeneration& seen);

}  // namespace vault_worker

namespace worker {
// Every event waiting, in arrival order, without blocking.
[[nodiscard]] std::vector<VaultEvent> drain_events(base::Receiver<VaultEvent>& events);
}  // namespace worker

}  // namespace tovarn::pass
