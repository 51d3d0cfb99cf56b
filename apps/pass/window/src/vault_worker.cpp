/*
 * Does the vault's slow work, which is syncing, key derivation and imports, on a thread of its own
 * and answers the window through channels. The loop syncs when a round is due, then waits for one
 * command or for the wait time to pass. The store, the connection and the padlock live in Worker
 * and are handed to the free functions, which return an event or a result. Creating a vault and
 * replacing its key both write the key item locally, push it, and look at the stored item to see
 * whether the server took it. The thread ends when either channel has lost its other side.
 */
#include "tovarn/pass/vault_worker.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "tovarn/base/file.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/base/thread.hpp"
#include "tovarn/import/bitwarden.hpp"
#include "tovarn/import/kdbx.hpp"
#include "tovarn/sync/sync.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/vault/items.hpp"
#include "tovarn/vault/key_file.hpp"
#include "tovarn/vault/lifecycle.hpp"
#include "tovarn/vault/record.hpp"
#include "tovarn/vault/shared_keyring.hpp"

namespace tovarn::pass {
namespace vault_worker {
namespace {

namespace fs = std::filesystem;
using vault::VaultError;

constexpr std::uint32_t kKeePassSignature = 0x9AA2D903;

template <class T>
std::unexpected<WorkerError> failed(T error) {
  return std::unexpected(WorkerError(std::move(error)));
}

VaultEvent shared_key_failed(std::string text) {
  return VaultEvent::SharedKey{std::unexpected(std::move(text))};
}

// The worker's state besides its start data.
struct Worker {
  // Only a reference: the start data must outlive the worker. thread_main keeps it as a parameter
  // for as long as the loop runs.
  StartData& start;
  sync::LocalStore store;
  // Kept from one round to the next; empty means that connect has to make a new one.
  HeldConnection held{};
  // Set and cleared by the Keys command, so it is empty while the window has the vault locked.
  std::optional<vault::Padlock> pair{};
  // Survives failed syncs and waits for the next shared-key step.
  bool replace_shared_key = false;
  // True from the start, so the first round runs before any command is awaited.
  bool sync_due = true;

  // Send, then wake: false once the worker is not wanted any more.
  bool hand_over(VaultEvent event) {
    // In this order the woken window finds the event. Woken first, it could look at an empty queue
    // and not look again.
    if (!start.events.send(std::move(event))) return false;
    return start.waker.wake();
  }

  // A round of "pass", and the shared-key step after a good one.
  bool sync() {
    // Cleared at the start, so a failed round is not repeated at once but waits for a command or
    // the timeout.
    sync_due = false;
    if (!hand_over(VaultEvent::SyncStarted{})) return false;
    auto event = sync_round(start.server, store, held);
    // Asked before the event is moved away in the next line.
    bool synced = event.is<VaultEvent::Synced>();
    if (!hand_over(std::move(event))) return false;
    if (synced && held) {
      if (!hand_over(
              shared_key_step(*held, store, pair, start.files.shared_copy, replace_shared_key)))
        return false;
      // Reached after a failed step too: each request gets one try, and its outcome has gone to
      // the window as an event.
      replace_shared_key = false;
    }
    return true;
  }

  // Carries out one command; false when the worker is to end.
  bool handle(VaultCommand& command) {
    const auto& files = start.files;
    return std::visit(
        base::Overloaded{
            [&](VaultCommand::SyncNow&) {
              sync_due = true;
              return true;
            },
            [&](VaultCommand::Keys& keys) {
              pair = std::move(keys.pair);
              // The optional stays engaged after the move, so the reset drops what is left in the
              // command.
              keys.pair.reset();
              if (!pair) return true;
              sync_due = true;
              // The copy on disk is offered straight away, so the shared logins need not wait for
              // the server; the sync made due above brings the newer state.
              return hand_over(load_shared_copy(*pair, files.shared_copy));
            },
            [&](VaultCommand::ReplaceSharedKey&) {
              replace_shared_key = true;
              sync_due = true;
              return true;
            },
            [&](VaultCommand::Unlock& c) {
              return hand_over(
                  VaultEvent::Opened{open_keyring(store, files.generation_file, c.password)});
            },
            [&](VaultCommand::Create& c) {
              return hand_over(VaultEvent::Opened{create_vault(
                  start.server, store, held, files.generation_file, c.password, start.params)});
            },
            [&](VaultCommand::ChangePassword& c) {
              return hand_over(VaultEvent::PasswordChanged{change_password(
                  store, files.generation_file, c.current, c.new_password, start.params)});
            },
            [&](VaultCommand::ReplaceVaultKey& c) {
              return hand_over(VaultEvent::VaultKeyReplaced{
                  replace_vault_key(start.server, store, held, files.generation_file, c.password,
                                    c.new_password, start.params)});
            },
            [&](VaultCommand::Import& c) {
              return hand_over(VaultEvent::Imported{import(c.path, c.password, c.key_file)});
            },
        },
        command.kind);
  }
};

// A file read whole into wiped memory, refusing one over the import limit before reading it.
base::Result<base::SecretBytes, std::string> read_import_file(const fs::path& path) {
  auto unreadable = [&](const std::error_code& error) {
    return std::unexpected(
        fmt::format("could not read {}: {}", path.string(), base::io_text(error)));
  };
  auto file = base::ReadOnlyFile::open(path);
  if (!file) return unreadable(file.error());
  std::error_code error;
  auto size = fs::file_size(path, error);
  // This test refuses a large file before reading it. If the size cannot be had, the read goes
  // ahead, and the limit passed to read_secret still holds, also for a file that grows in between.
  // A file of just the limit is accepted.
  if (!error && size > kMaxImportFile)
    return unreadable(std::make_error_code(std::errc::file_too_large));
  auto bytes = file->read_secret(kMaxImportFile);
  if (!bytes) return unreadable(bytes.error());
  return std::move(*bytes);
}

bool is_keepass(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return false;
  // Put together from the lowest byte up, whatever the machine's byte order: 03 D9 A2 9A gives
  // 0x9AA2D903. The bytes are widened before the shift because 0x9A shifted by 24 does not fit a
  // signed int.
  std::uint32_t signature = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                            std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
  return signature == kKeePassSignature;
}

template <class T>
base::Result<T, std::string> import_result(import::Result<T> result) {
  if (!result) return std::unexpected(error_text(result.error()));
  return std::move(*result);
}

// Sync "pass", then the upkeep; a password changed on another device stops here.
vault::Result<void> sync_and_upkeep(vault::UnlockedVault& vault, sync::LocalStore& store,
                                    client::Connection& connection, vault::SeenGeneration& seen) {
  TOVARN_TRY_VOID(sync::sync_namespace(connection, store, vault::kPrivateNamespace));
  TOVARN_TRY(upkeep, vault::after_sync(vault, store, seen));
  if (upkeep.key == vault::KeyChange::NeedsPassword)
    return std::unexpected(VaultError::NeedsPassword{});
  return {};
}

}  // namespace

// Makes two channels and gives each side one end of both. When the window drops its command
// sender, the loop ends at the next receive; when it drops the event receiver, the loop ends at
// the next event it tries to hand over.
Ends spawn(client::ServerDirs server, PassFiles files, vault::KdfParams params, ui::Waker waker,
           std::chrono::steady_clock::duration wait) {
  auto [command_sender, command_receiver] = base::channel<VaultCommand>();
  auto [event_sender, event_receiver] = base::channel<VaultEvent>();
  StartData start{std::move(server),       std::move(files), params, std::move(command_receiver),
                  std::move(event_sender), std::move(waker), wait};
  // The lambda is mutable so that the start data can be moved on out of its capture.
  base::start_worker("tovarn-pass",
                     [start = std::move(start)]() mutable { thread_main(std::move(start)); });
  return {std::move(command_sender), std::move(event_receiver)};
}

void thread_main(StartData start) {
  vault_worker_loop(start);
}

void vault_worker_loop(StartData& start) {
  auto store = sync::LocalStore::open(start.files.db);
  if (!store) {
    // Without a store there is nothing to work on, so the window gets this one event and the
    // thread ends. Commands sent later then fail in send_command.
    if (start.events.send(VaultEvent::SyncFailed{error_text(store.error())})) start.waker.wake();
    return;
  }
  Worker worker{start, std::move(*store)};
  for (;;) {
    // Runs before the next command is taken, so syncs are not merged: two queued SyncNow commands
    // give two rounds.
    if (worker.sync_due && !worker.sync()) return;
    auto command = start.commands.recv_for(start.wait);
    if (!command) {
      // The other outcome is that the wait ran out, which makes a round due. An idle worker thus
      // syncs once per wait.
      if (command.error() == base::RecvError::Disconnected) return;
      worker.sync_due = true;
      continue;
    }
    if (!worker.handle(*command)) return;
  }
}

// Gives the held connection or makes one. No address at all is NoServer, while a failed lookup or
// connection is Unreachable. The pointer goes into held and is good until held is reset.
base::Result<client::Connection*, WorkerError> connect(const client::ServerDirs& server,
                                                       HeldConnection& held) {
  if (held) return &*held;
  auto address = server.address();
  if (!address) return failed(WorkerError::Unreachable{error_text(address.error())});
  if (!*address) return failed(WorkerError::NoServer{});
  auto connected = server.connect(**address);
  if (!connected) return failed(WorkerError::Unreachable{error_text(connected.error())});
  held.emplace(std::move(connected->connection));
  return &*held;
}

VaultEvent sync_round(const client::ServerDirs& server, sync::LocalStore& store,
                      HeldConnection& held) {
  auto connection = connect(server, held);
  if (!connection) {
    // Having no server is a state of its own for the window, not a failed sync.
    if (connection.error().is<WorkerError::NoServer>()) return VaultEvent::NoServer{};
    return VaultEvent::SyncFailed{error_text(connection.error())};
  }
  auto report = sync::sync_namespace(**connection, store, vault::kPrivateNamespace);
  if (!report) {
    // The failure may have left the connection unusable, so the next round makes a new one.
    held.reset();
    return VaultEvent::SyncFailed{error_text(report.error())};
  }
  return VaultEvent::Synced{*report};
}

base::Result<vault::UnlockedVault, WorkerError> open_keyring(sync::LocalStore& store,
                                                             const fs::path& generation_file,
                                                             const base::SecretString& password) {
  // Read from the file on each call, because create and rekey raise the stored generation.
  auto seen = vault::SeenGeneration::load(generation_file);
  if (!seen) return failed(std::move(seen.error()));
  auto unlocked = vault::unlock(store, password.view(), *seen);
  if (!unlocked) return failed(std::move(unlocked.error()));
  return std::move(*unlocked);
}

// Unlocks anew from the store instead of using the window's vault, so a wrong current password
// ends here before anything is written. The change is local; the SyncNow that the window sends
// afterwards carries it to the server.
base::Result<vault::UnlockedVault, WorkerError> change_password(
    sync::LocalStore& store, const fs::path& generation_file, const base::SecretString& current,
    const base::SecretString& new_password, const vault::KdfParams& params) {
  auto unlocked = open_keyring(store, generation_file, current);
  if (!unlocked) return unlocked;
  if (auto changed = vault::change_password(*unlocked, store, new_password.view(), params);
      !changed)
    return failed(std::move(changed.error()));
  return unlocked;
}

// The window gets either the complete report or a single error text: a failure in any step drops
// what the earlier ones gathered. Without a padlock the key part is skipped, but the account, the
// user names and the shared items are still fetched.
VaultEvent shared_key_step(client::Connection& connection, sync::LocalStore& store,
                           const std::optional<vault::Padlock>& pair, const fs::path& shared_copy,
                           bool replace) {
  SharedKeyStepReport report;
  if (pair) {
    auto shared = vault::shared::replace_shared_key(connection, *pair, shared_copy, replace);
    if (!shared) return shared_key_failed(error_text(shared.error()));
    report.shared = std::move(*shared);
  }
  // A request to replace the key must end in a published key or in an error, since the window
  // holds a flag until it hears the outcome.
  if (replace && !report.shared.published)
    return shared_key_failed(
        "the shared key was not replaced: this device does not have the newest one yet");
  auto account = connection.account();
  if (!account) return shared_key_failed(error_text(account.error()));
  report.user = std::move(account->user);
  auto names = connection.user_names();
  if (!names) return shared_key_failed(error_text(names.error()));
  report.users = names->size();
  auto round = sync::sync_round(connection, store, vault::kSharedNamespace, {true, "pass"});
  if (!round) return shared_key_failed(error_text(round.error()));
  report.shared_sync = *round;
  return VaultEvent::SharedKey{std::move(report)};
}

// Fills in the keyring alone and asks the server nothing. If there is no local copy to give, the
// window keeps the keyring it has.
VaultEvent load_shared_copy(const vault::Padlock& pair, const fs::path& shared_copy) {
  auto keyring = vault::shared::load_local_copy(pair, shared_copy);
  if (!keyring) return shared_key_failed(error_text(keyring.error()));
  SharedKeyStepReport report;
  report.shared.keyring = std::move(*keyring);
  return VaultEvent::SharedKey{std::move(report)};
}

base::Result<import::Import, std::string> import(const fs::path& path,
                                                 const std::optional<base::SecretString>& password,
                                                 const std::optional<fs::path>& key_file) {
  // SecretBytes wipe themselves, so every return below leaves no copy of either file.
  auto database = read_import_file(path);
  if (!database) return std::unexpected(std::move(database.error()));
  // The content decides, not the file's name. The password and the key file matter only on this
  // branch.
  if (is_keepass(*database)) {
    std::optional<base::SecretBytes> key;
    if (key_file) {
      auto read = read_import_file(*key_file);
      if (!read) return std::unexpected(std::move(read.error()));
      key = std::move(*read);
    }
    // Only a view of key, which is declared outside the branch that reads the file so that it is
    // still alive when the database is opened.
    std::optional<std::span<const std::uint8_t>> key_bytes;
    if (key) key_bytes = std::span<const std::uint8_t>(*key);
    return import_result(import::kdbx::read_keepass(*database, password, key_bytes));
  }
  // Data that is not UTF-8 cannot be the text export, so it is refused here with one message for
  // both formats and not left to the parser.
  if (!text::is_utf8(std::span<const std::uint8_t>(*database)))
    return std::unexpected(
        std::string("this is neither a Bitwarden export nor a KeePass database"));
  std::string_view text(reinterpret_cast<const char*>(database->data()), database->size());
  return import_result(import::read_bitwarden(text));
}

base::Result<vault::UnlockedVault, WorkerError> create_vault(const client::ServerDirs& server,
                                                             sync::LocalStore& store,
                                                             HeldConnection& held,
                                                             const fs::path& generation_file,
                                                             const base::SecretString& password,
                                                             const vault::KdfParams& params) {
  auto connection = connect(server, held);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto seen = vault::SeenGeneration::load(generation_file);
  if (!seen) return failed(std::move(seen.error()));
  auto created = create(store, **connection, password, params, *seen);
  if (!created) {
    // Done for any failure, also one that has nothing to do with the network; the cost is no more
    // than a new connection.
    held.reset();
    return failed(std::move(created.error()));
  }
  return std::move(*created);
}

vault::Result<vault::UnlockedVault> create(sync::LocalStore& store, client::Connection& connection,
                                           const base::SecretString& password,
                                           const vault::KdfParams& params,
                                           vault::SeenGeneration& seen) {
  using vault::format::kKeyItemId;
  if (password.empty()) return std::unexpected(VaultError::EmptyPassword{});
  TOVARN_TRY_VOID(params.check());
  // Fetches the server's items first, so a vault made on another device is found before a key is
  // derived and written.
  TOVARN_TRY_VOID(sync::sync_namespace(connection, store, vault::kPrivateNamespace));
  TOVARN_TRY(existing, store.get(vault::kPrivateNamespace, kKeyItemId));
  if (existing) return std::unexpected(VaultError::VaultExists{});

  vault::Salt salt{};
  TOVARN_TRY_VOID(vault::crypto::random_bytes(salt));
  TOVARN_TRY(key, params.derive_key(password.bytes(), salt));
  TOVARN_TRY(keyring, vault::Keyring::new_random());
  TOVARN_TRY(body, vault::VaultKeyFile::seal(key, params, salt, keyring));
  TOVARN_TRY_VOID(store.insert(vault::kPrivateNamespace, kKeyItemId, body));

  // Another device may have pushed its own key item meanwhile: the server keeps one of the two.
  auto pushed = sync::sync_namespace(connection, store, vault::kPrivateNamespace);
  // The result of the push is not acted on yet. The stored item tells more: if it is no longer
  // dirty, the server has answered for it, even when the sync failed later on.
  TOVARN_TRY(item, store.get(vault::kPrivateNamespace, kKeyItemId));
  if (item && item->dirty) {
    // Still dirty means that the server did not take the item. Left in the store, it would make
    // the next try stop at VaultExists for a vault that no server knows.
    TOVARN_TRY_VOID(store.delete_item(vault::kPrivateNamespace, kKeyItemId));
    if (!pushed) return std::unexpected(VaultError(std::move(pushed.error())));
    return std::unexpected(VaultError::KeyItemChanged{});
  }
  TOVARN_TRY(dropped, vault::drop_key_item_conflicts(store, kKeyItemId));
  // The item is clean, but ours was set aside as a conflict copy, so the stored one is the other
  // device's. The window answers VaultExists with the unlock form.
  if (dropped > 0) return std::unexpected(VaultError::VaultExists{});
  // Raised only once the key item has held its ground; a failed creation must not leave a
  // generation on record that no key item has.
  TOVARN_TRY_VOID(seen.raise(keyring.generation()));
  return vault::UnlockedVault{std::move(keyring), std::move(body), std::move(key), salt, params};
}

base::Result<Rekeyed, WorkerError> replace_vault_key(
    const client::ServerDirs& server, sync::LocalStore& store, HeldConnection& held,
    const fs::path& generation_file, const base::SecretString& password,
    const std::optional<base::SecretString>& new_password, const vault::KdfParams& params) {
  // Checked before connecting, so a wrong password is reported even when the server is out of
  // reach.
  auto unlocked = open_keyring(store, generation_file, password);
  if (!unlocked) return std::unexpected(std::move(unlocked.error()));
  auto connection = connect(server, held);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto seen = vault::SeenGeneration::load(generation_file);
  if (!seen) return failed(std::move(seen.error()));
  auto report = rekey(*unlocked, store, **connection, new_password, params, *seen);
  if (!report) {
    held.reset();
    return failed(std::move(report.error()));
  }
  return Rekeyed{std::move(*unlocked), std::move(*report)};
}

// The new key, salt and parameters stay in locals until the server is known to have the new key
// item. Up to then a failure returns an error; after that, errors go into the report.
vault::Result<RekeyReport> rekey(vault::UnlockedVault& vault, sync::LocalStore& store,
                                 client::Connection& connection,
                                 const std::optional<base::SecretString>& new_password,
                                 const vault::KdfParams& params, vault::SeenGeneration& seen) {
  using vault::format::kKeyItemId;
  constexpr auto ns = vault::kPrivateNamespace;
  // Twice: the first pass's upkeep may write what the second one pushes.
  for (int round = 0; round < 2; ++round)
    TOVARN_TRY_VOID(sync_and_upkeep(vault, store, connection, seen));
  TOVARN_TRY(waiting, store.count_dirty(ns));
  // A single unsent change stops the replacement: with 3 waiting the error is NotInSync with 3.
  if (waiting > 0) return std::unexpected(VaultError::NotInSync{waiting});
  TOVARN_TRY(old_item, store.get(ns, kKeyItemId));
  if (!old_item) return std::unexpected(VaultError::NoVault{});

  TOVARN_TRY(new_key, vault::crypto::random_key());
  // The new keyring must still open items sealed with the old key, as reseal_old_items works with
  // it further down.
  TOVARN_TRY(keyring, vault.keyring.with_new_key(new_key));
  // Without a new password these stay the vault's own, so the old password opens the new key item.
  // A new password brings a fresh salt and the parameters given by the caller.
  vault::Key derived = vault.key;
  vault::Salt salt = vault.salt;
  vault::KdfParams key_params = vault.params;
  if (new_password) {
    TOVARN_TRY_VOID(vault::crypto::random_bytes(salt));
    TOVARN_TRY(key, params.derive_key(new_password->bytes(), salt));
    derived = std::move(key);
    key_params = params;
  }
  TOVARN_TRY(body, vault::VaultKeyFile::seal(derived, key_params, salt, keyring));
  // Bound to the version read above: if the key item has changed since, the outcome is Changed and
  // the replacement stops.
  TOVARN_TRY(written, store.update(ns, kKeyItemId, body, old_item->version));
  if (std::holds_alternative<sync::UpdateOutcome::Changed>(written.kind))
    return std::unexpected(VaultError::KeyItemChanged{});

  auto pushed = sync::sync_namespace(connection, store, ns);
  TOVARN_TRY(item, store.get(ns, kKeyItemId));
  if (!item) return std::unexpected(VaultError::NoVault{});
  if (item->dirty) {
    // The server did not take the new item, so the old body goes back and the store again fits the
    // keys in use. RotationAborted carries the push error, or KeyItemChanged if the push itself
    // went well.
    TOVARN_TRY_VOID(store.put(ns, kKeyItemId, old_item->body));
    return std::unexpected(VaultError::RotationAborted(
        pushed ? VaultError(VaultError::KeyItemChanged{}) : VaultError(std::move(pushed.error()))));
  }
  TOVARN_TRY(dropped, vault::drop_key_item_conflicts(store, kKeyItemId));
  // Another device's key item won over ours. The vault still has its old keys here, and the seen
  // generation has not been raised.
  if (dropped > 0) return std::unexpected(VaultError::KeyItemChanged{});
  TOVARN_TRY_VOID(seen.raise(keyring.generation()));

  // Moved only after its generation was read for the raise above.
  vault.keyring = std::move(keyring);
  vault.key_item = std::move(body);
  vault.key = std::move(derived);
  vault.salt = salt;
  vault.params = key_params;

  // The server holds the new key item and the seen generation rose: from here on a failure
  // must not hand the window the old keyring, so it waits in the report instead.
  RekeyReport report;
  auto resealed = vault::ItemSpace::private_vault(vault).reseal_old_items(store);
  if (resealed)
    report.resealed = *resealed;
  else
    report.pending = std::move(resealed.error());
  if (auto last = sync::sync_namespace(connection, store, ns); !last) {
    // The first error is the one reported: if resealing and this sync both fail, the window hears
    // of the resealing.
    if (!report.pending) report.pending = VaultError(std::move(last.error()));
  } else if (auto upkeep = vault::after_sync(vault, store, seen); !upkeep) {
    if (!report.pending) report.pending = std::move(upkeep.error());
  } else if (upkeep->key == vault::KeyChange::NeedsPassword) {
    // Replaces an earlier error, since this one needs the user to act.
    report.pending = VaultError::NeedsPassword{};
  }
  // Read last, because the upkeep above may have changed the vault again.
  report.generation = vault.generation();
  return report;
}

}  // namespace vault_worker

namespace worker {
// Takes what is queued now, in order, without waiting for more; an empty queue gives an empty
// vector.
std::vector<VaultEvent> drain_events(base::Receiver<VaultEvent>& events) {
  std::vector<VaultEvent> out;
  while (auto event = events.try_recv()) out.push_back(std::move(*event));
  return out;
}
}  // namespace worker

}  // namespace tovarn::pass
