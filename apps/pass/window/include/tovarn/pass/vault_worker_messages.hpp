#pragma once
// What the vault window and one server's vault worker say to each other: the window's commands
// (sync now, the padlock pair, replace the shared key, unlock, create, change the master password,
// replace the vault key, read an import file), the worker's events, the worker's error and the
// sync status the events drive.
//
//   (void)commands.send(VaultCommand::Unlock{base::SecretString(typed)});
//   ... later, on the window's tick: VaultEvent::Opened{vault or WorkerError}
//
// Passwords and the padlock pair wipe themselves when the command holding them is released.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tovarn/base/error.hpp"
#include "tovarn/base/one_of.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/import/import.hpp"
#include "tovarn/sync/sync.hpp"
#include "tovarn/vault/error.hpp"
#include "tovarn/vault/padlock.hpp"
#include "tovarn/vault/shared_keyring.hpp"
#include "tovarn/vault/unlocked.hpp"

namespace tovarn::pass {

// From the window to the worker, by tag 0 to 7.
namespace vault_command {
struct SyncNow {
  TOVARN_EQ(SyncNow);
};
// The account's padlock pair after an unlock; none on a lock.
struct Keys {
  std::optional<vault::Padlock> pair;
};
struct ReplaceSharedKey {
  TOVARN_EQ(ReplaceSharedKey);
};
struct Unlock {
  base::SecretString password;
};
struct Create {
  base::SecretString password;
};
struct ChangePassword {
  base::SecretString current;
  base::SecretString new_password;
};
struct ReplaceVaultKey {
  base::SecretString password;
  std::optional<base::SecretString> new_password;  // none: keep the master password
};
struct Import {
  std::filesystem::path path;
  std::optional<base::SecretString> password;  // the database's, for KeePass
  std::optional<std::filesystem::path> key_file;
};
}  // namespace vault_command

struct VaultCommand
    : base::OneOf<vault_command::SyncNow, vault_command::Keys, vault_command::ReplaceSharedKey,
                  vault_command::Unlock, vault_command::Create, vault_command::ChangePassword,
                  vault_command::ReplaceVaultKey, vault_command::Import> {
  using SyncNow = vault_command::SyncNow;
  using Keys = vault_command::Keys;
  using ReplaceSharedKey = vault_command::ReplaceSharedKey;
  using Unlock = vault_command::Unlock;
  using Create = vault_command::Create;
  using ChangePassword = vault_command::ChangePassword;
  using ReplaceVaultKey = vault_command::ReplaceVaultKey;
  using Import = vault_command::Import;
  using OneOf::OneOf;
};

// The error of the worker's steps that need the server, or of the vault beneath them.
namespace worker_error {
struct Vault {
  vault::VaultError error;
  TOVARN_EQ(Vault);
};
// The server's folder has no address yet.
struct NoServer {
  TOVARN_EQ(NoServer);
};
// Reading the address or connecting failed: the error with its causes.
struct Unreachable {
  std::string text;
  TOVARN_EQ(Unreachable);
};
}  // namespace worker_error

struct WorkerError
    : base::ErrorVariant<worker_error::Vault, worker_error::NoServer, worker_error::Unreachable> {
  using Vault = worker_error::Vault;
  using NoServer = worker_error::NoServer;
  using Unreachable = worker_error::Unreachable;
  using ErrorVariant::ErrorVariant;
  WorkerError(vault::VaultError error)  // NOLINT: implicit by design
      : ErrorVariant(Vault{std::move(error)}) {}
};

// A Vault error shows the vault error's own text and continues with its cause.
std::string to_string(const WorkerError& e);
std::optional<base::Cause> cause(const WorkerError& e);

// The worker's shared-key step as the window learns it: what the vault core did with the shared
// keyring, and what the server said of the account, its users and the shared logins. After a
// bare load of `shared.copy` only the keyring is filled.
struct SharedKeyStepReport {
  vault::SharedKeyReport shared;
  std::string user;              // this account's user name on the server
  std::uint64_t users = 0;       // how many user names the server lists
  sync::SyncReport shared_sync;  // the round of "pass-shared"
};

// What a replaced vault key left behind.
struct RekeyReport {
  // Absent when the last sync and its upkeep went well; NeedsPassword when the master password
  // changed elsewhere meanwhile; otherwise the sync error that kept the re-sealed entries back.
  std::optional<vault::VaultError> pending;
  std::uint64_t resealed = 0;
  std::uint32_t generation = 0;  // the newest of the keyring now in use
};

struct Rekeyed {
  vault::UnlockedVault vault;
  RekeyReport report;
};

// From the worker to the window, by tag 0 to 8, in the order produced.
namespace vault_event {
struct NoServer {
  TOVARN_EQ(NoServer);
};
struct SyncStarted {
  TOVARN_EQ(SyncStarted);
};
struct Synced {
  sync::SyncReport report;
  TOVARN_EQ(Synced);
};
struct SyncFailed {
  std::string text;
  TOVARN_EQ(SyncFailed);
};
// The answer to Unlock and to Create; the error keeps its variant (VaultExists, WrongPassword).
struct Opened {
  base::Result<vault::UnlockedVault, WorkerError> result;
};
struct PasswordChanged {
  base::Result<vault::UnlockedVault, WorkerError> result;
};
struct VaultKeyReplaced {
  base::Result<Rekeyed, WorkerError> result;
};
// The file read, or why not: the error with its causes.
struct Imported {
  base::Result<import::Import, std::string> result;
};
struct SharedKey {
  base::Result<SharedKeyStepReport, std::string> result;
};
}  // namespace vault_event

struct VaultEvent
    : base::OneOf<vault_event::NoServer, vault_event::SyncStarted, vault_event::Synced,
                  vault_event::SyncFailed, vault_event::Opened, vault_event::PasswordChanged,
                  vault_event::VaultKeyReplaced, vault_event::Imported, vault_event::SharedKey> {
  using NoServer = vault_event::NoServer;
  using SyncStarted = vault_event::SyncStarted;
  using Synced = vault_event::Synced;
  using SyncFailed = vault_event::SyncFailed;
  using Opened = vault_event::Opened;
  using PasswordChanged = vault_event::PasswordChanged;
  using VaultKeyReplaced = vault_event::VaultKeyReplaced;
  using Imported = vault_event::Imported;
  using SharedKey = vault_event::SharedKey;
  using OneOf::OneOf;
};

// One vault's sync as the window knows it, set only from events and from a failed send.
namespace sync_status {
struct NotStarted {
  TOVARN_EQ(NotStarted);
};
struct NoServer {
  TOVARN_EQ(NoServer);
};
struct Syncing {
  TOVARN_EQ(Syncing);
};
struct Synced {
  TOVARN_EQ(Synced);
};
struct Failed {
  std::string text;
  TOVARN_EQ(Failed);
};
}  // namespace sync_status

struct SyncStatus : base::OneOf<sync_status::NotStarted, sync_status::NoServer,
                                sync_status::Syncing, sync_status::Synced, sync_status::Failed> {
  using NotStarted = sync_status::NotStarted;
  using NoServer = sync_status::NoServer;
  using Syncing = sync_status::Syncing;
  using Synced = sync_status::Synced;
  using Failed = sync_status::Failed;
  using OneOf::OneOf;
};

// The status line; `waiting` counts the changes of "pass" and "pass-shared" not yet pushed.
[[nodiscard]] std::string status_text(const SyncStatus& status, std::uint64_t waiting);

}  // namespace tovarn::pass
