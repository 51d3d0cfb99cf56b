/*
 * Manages the vaults of several servers, one in app.active and the rest in app.others, each known
 * by an index that stays with it when the two places swap contents. Functions that work on the
 * active vault are applied to another one by with_slot, which swaps it in, runs the operation and
 * swaps it back. Storage order therefore changes with use, and vaults_in_order restores the order
 * by index for lists and loops. Opening a vault only reads its local store; the workers are
 * started afterwards by start_workers.
 */
#include "tovarn/pass/servers.hpp"

#include <algorithm>
#include <utility>

#include "tovarn/base/check.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/vault/items.hpp"
#include "tovarn/vault/record.hpp"

namespace tovarn::pass {

namespace {
constexpr std::string_view kNoSuchSlot = "every index names a server's vault";
}  // namespace

UnlockedView* ServerVault::view() const {
  const auto* u = state.get_if<VaultState::Unlocked>();
  return u ? u->view.get() : nullptr;
}

// Only the Locked and NoVault states carry a form; in the others the result is null, which callers
// must check.
LockForm* ServerVault::form() {
  if (auto* s = std::get_if<VaultState::Locked>(&state.kind)) return &s->form;
  if (auto* s = std::get_if<VaultState::NoVault>(&state.kind)) return &s->form;
  return nullptr;
}

namespace servers {

// Any failing store call returns its error before a ServerVault exists, so no half-filled vault
// gets out.
base::Result<ServerVault, sync::SyncError> open_vault(std::uint64_t index, const ServerStart& start,
                                                      const vault::KdfParams& kdf) {
  TOVARN_TRY(store, sync::LocalStore::open(start.files.db));
  TOVARN_TRY(key_item, store.get(vault::kPrivateNamespace, vault::format::kKeyItemId));
  VaultState state = VaultState::Looking{};
  // A key item in the local store means a vault is already known here, so it starts Locked;
  // without one it stays Looking.
  if (key_item) state = VaultState::Locked{app::lock_form()};
  TOVARN_TRY(own, store.count_dirty(vault::kPrivateNamespace));
  TOVARN_TRY(shared, store.count_dirty(vault::kSharedNamespace));
  return ServerVault{
      .state = std::move(state),
      .commands = std::nullopt,
      .events = std::nullopt,
      .server = start.server,
      .label = start.name,
      .worker_start = start.dirs,
      .files = start.files,
      .kdf = kdf,
      .sync = SyncStatus::NotStarted{},
      .idle_wake = std::nullopt,
      .store = std::move(store),
      .index = index,
      .changes_waiting = own + shared,
  };
}

base::Result<std::uint64_t, sync::SyncError> add_server(PassApp& app, ui::Context& ctx,
                                                        const ServerStart& start) {
  // The new index is one above the highest in use: with 2 active and 0 and 3 in others it is 4.
  // The gap at 1 is not filled.
  std::uint64_t index = app.active.index;
  for (const ServerVault& v : app.others) index = std::max(index, v.index);
  ++index;
  TOVARN_TRY(slot, open_vault(index, start, app.kdf));
  app.others.push_back(std::move(slot));
  start_workers(app, ctx);
  return index;
}

namespace {
// Searches app.others only, so the active vault's index gives end() just as an unknown one does.
std::vector<ServerVault>::iterator find_other(PassApp& app, std::uint64_t index) {
  return std::find_if(app.others.begin(), app.others.end(),
                      [&](const ServerVault& v) { return v.index == index; });
}
}  // namespace

void select(PassApp& app, std::uint64_t index) {
  auto it = find_other(app, index);
  if (it == app.others.end()) return;
  // The open dialogs belong to the vault being left, so they are dropped before the swap.
  app.login_dialog.reset();
  app.confirm.reset();
  app.close_dialog.reset();
  std::swap(app.active, *it);
  if (LockForm* form = app.active.form()) form->focus = true;
}

void remove(PassApp& app, std::uint64_t index) {
  if (app.others.empty()) return;
  // The active place can't be empty, so another vault takes it first and the one to remove moves
  // into app.others, where it is erased. With no other vault the function does nothing.
  if (app.active.index == index) select(app, app.others.front().index);
  auto it = find_other(app, index);
  if (it == app.others.end()) return;
  app.others.erase(it);
}

void with_slot(PassApp& app, std::uint64_t index, const std::function<void(PassApp&)>& op) {
  if (app.active.index == index) {
    op(app);
    return;
  }
  auto it = find_other(app, index);
  if (it == app.others.end()) base::fault(kNoSuchSlot);
  // The place is kept as a position, since op may grow app.others and invalidate the iterator. op
  // must not shrink or reorder the list, or the swap back would hit another vault.
  const auto at = it - app.others.begin();
  std::swap(app.active, *it);
  op(app);
  std::swap(app.active, app.others[static_cast<std::size_t>(at)]);
}

// The reference names a place, not a vault: after a swap it shows whichever vault moved in.
ServerVault& slot(PassApp& app, std::uint64_t index) {
  if (app.active.index == index) return app.active;
  auto it = find_other(app, index);
  if (it == app.others.end()) base::fault(kNoSuchSlot);
  return *it;
}

void start_workers(PassApp& app, ui::Context& ctx) {
  // indexes returns a copy of the numbers, so the swaps inside with_slot do not disturb the loop.
  for (std::uint64_t i : indexes(app)) with_slot(app, i, [&](PassApp& a) { start_worker(a, ctx); });
}

void unlock_server(PassApp& app, std::uint64_t index, base::SecretString password) {
  with_slot(app, index, [&](PassApp& a) { unlock(a, std::move(password)); });
}

void set_account_label(PassApp& app, std::uint64_t index, std::string_view text) {
  ServerVault& v = slot(app, index);
  if (v.label != text) v.label = std::string(text);
}

void lock_all(PassApp& app, ui::Context& ctx) {
  for (std::uint64_t i : indexes(app))
    with_slot(app, i, [&](PassApp& a) {
      if (a.active.unlocked()) lock(a, ctx);
    });
}

std::vector<const ServerVault*> vaults_in_order(const PassApp& app) {
  std::vector<const ServerVault*> out{&app.active};
  for (const ServerVault& v : app.others) out.push_back(&v);
  // With 2 active and 1 and 0 in others, the result is 0, 1, 2.
  std::stable_sort(out.begin(), out.end(),
                   [](const ServerVault* a, const ServerVault* b) { return a->index < b->index; });
  return out;
}

std::vector<ServerVault*> vaults_in_order(PassApp& app) {
  std::vector<ServerVault*> out{&app.active};
  for (ServerVault& v : app.others) out.push_back(&v);
  std::stable_sort(out.begin(), out.end(),
                   [](const ServerVault* a, const ServerVault* b) { return a->index < b->index; });
  return out;
}

std::vector<std::uint64_t> indexes(const PassApp& app) {
  std::vector<std::uint64_t> out;
  for (const ServerVault* v : vaults_in_order(app)) out.push_back(v->index);
  return out;
}

std::vector<VaultSummary> summaries(const PassApp& app) {
  std::vector<VaultSummary> out;
  for (const ServerVault* v : vaults_in_order(app)) {
    SummaryState state = SummaryState::NoVaultYet{};
    if (v->unlocked()) {
      state = SummaryState::Unlocked{};
    } else if (const auto* l = v->state.get_if<VaultState::Locked>()) {
      SummaryState::Locked s;
      // Only error notices reach the summary; a notice of another kind leaves error unset. States
      // other than Unlocked and Locked are reported as NoVaultYet.
      if (l->form.notice.kind == LockNotice::kError) s.error = l->form.notice.text;
      s.busy = l->form.busy;
      state = std::move(s);
    }
    out.push_back({v->server, v->label, std::move(state), v->index});
  }
  return out;
}

}  // namespace servers
}  // namespace tovarn::pass
