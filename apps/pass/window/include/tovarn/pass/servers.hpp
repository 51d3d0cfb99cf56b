#pragma once
// One vault slot per server the device joined. `PassApp` holds the slot the window shows in
// `active` and the rest in `others`; every vault operation works on `active`, and the operations
// here that name another slot by index swap it into `active` for the operation and back after.
//
//   auto index = servers::add_server(app, ctx, start);   // appended to others, worker started
//   servers::unlock_server(app, *index, std::move(password));
//   servers::select(app, *index);                        // the window now shows it
//
// Indexes are unique among the slots; an index that names no slot is a fault of the caller
// ("every index names a server's vault"), except for `select` and `remove`, which ignore it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tovarn/base/channel.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/pass/files.hpp"
#include "tovarn/pass/vault_slot.hpp"
#include "tovarn/pass/vault_worker_messages.hpp"
#include "tovarn/sync/error.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/time.hpp"
#include "tovarn/vault/crypto.hpp"

namespace tovarn::pass {

struct PassApp;

// What the hub knows of one server at start, or when it joins one.
struct ServerStart {
  std::string server;       // the server's folder name
  std::string name;         // the server's display name
  client::ServerDirs dirs;  // its folders; the worker takes them
  PassFiles files;
};

struct ServerVault {
  VaultState state = VaultState::Looking{};
  std::optional<base::Sender<VaultCommand>> commands;
  std::optional<base::Receiver<VaultEvent>> events;
  std::string server;                              // the folder name
  std::string label;                               // the display name, later the account label
  std::optional<client::ServerDirs> worker_start;  // taken when the worker starts
  PassFiles files;
  vault::KdfParams kdf;
  SyncStatus sync = SyncStatus::NotStarted{};
  std::optional<ui::Instant> idle_wake;  // the idle lock's wake-up already asked for
  sync::LocalStore store;
  std::uint64_t index = 0;
  std::uint64_t changes_waiting = 0;  // dirty rows of "pass" and "pass-shared"

  [[nodiscard]] bool unlocked() const { return state.is<VaultState::Unlocked>(); }
  // The view while Unlocked, else none.
  [[nodiscard]] UnlockedView* view() const;
  // The form while NoVault or Locked, else none.
  [[nodiscard]] LockForm* form();
};

// One vault as the hub's home window and lookups see it.
namespace summary_state {
struct NoVaultYet {
  friend bool operator==(const NoVaultYet&, const NoVaultYet&) = default;
};
struct Locked {
  std::optional<std::string> error;  // the lock screen's error notice
  bool busy = false;                 // an unlock is under way
  friend bool operator==(const Locked&, const Locked&) = default;
};
struct Unlocked {
  friend bool operator==(const Unlocked&, const Unlocked&) = default;
};
}  // namespace summary_state

struct SummaryState
    : base::OneOf<summary_state::NoVaultYet, summary_state::Locked, summary_state::Unlocked> {
  using NoVaultYet = summary_state::NoVaultYet;
  using Locked = summary_state::Locked;
  using Unlocked = summary_state::Unlocked;
  using OneOf::OneOf;
};

struct VaultSummary {
  std::string server;
  std::string label;
  SummaryState state = SummaryState::NoVaultYet{};
  std::uint64_t index = 0;
  friend bool operator==(const VaultSummary&, const VaultSummary&) = default;
};

namespace servers {

// Opens the server's `pass.db`: Locked with a fresh unlock form when it holds the vault key item,
// else Looking; counts the changes waiting.
[[nodiscard]] base::Result<ServerVault, sync::SyncError> open_vault(std::uint64_t index,
                                                                    const ServerStart& start,
                                                                    const vault::KdfParams& kdf);

// A slot for a server joined later, appended to `others` with its worker started; the largest
// index plus 1. Nothing changes on failure.
[[nodiscard]] base::Result<std::uint64_t, sync::SyncError> add_server(PassApp& app,
                                                                      ui::Context& ctx,
                                                                      const ServerStart& start);

// Shows the slot: closes the three dialogs, swaps, focuses a lock form. The active index, or one
// naming no slot, changes nothing.
void select(PassApp& app, std::uint64_t index);

// Drops a forgotten server's slot; its worker ends with its channel. The last slot stays.
void remove(PassApp& app, std::uint64_t index);

// Runs `op` on the slot with `index` as the active one, and puts the active one back after.
void with_slot(PassApp& app, std::uint64_t index, const std::function<void(PassApp&)>& op);
[[nodiscard]] ServerVault& slot(PassApp& app, std::uint64_t index);

void start_workers(PassApp& app, ui::Context& ctx);
void unlock_server(PassApp& app, std::uint64_t index, base::SecretString password);
void set_account_label(PassApp& app, std::uint64_t index, std::string_view text);
void lock_all(PassApp& app, ui::Context& ctx);

// Every slot, smallest index first.
[[nodiscard]] std::vector<const ServerVault*> vaults_in_order(const PassApp& app);
[[nodiscard]] std::vector<ServerVault*> vaults_in_order(PassApp& app);
[[nodiscard]] std::vector<std::uint64_t> indexes(const PassApp& app);
[[nodiscard]] std::vector<VaultSummary> summaries(const PassApp& app);

}  // namespace servers

}  // namespace tovarn::pass
