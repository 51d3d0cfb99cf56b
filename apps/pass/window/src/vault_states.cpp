/*
 * Turns the worker's events into state of the active vault, and what the user asks for into
 * commands to the worker. The vault's state runs from Looking to NoVault or Locked and on to
 * Unlocked, which holds the view with the opened vault; lock goes back from there and ends that
 * view. worker_events drains the queue and applies each event in turn, and a finished sync leads
 * through after_sync to upkeep on the store. Upkeep that changed something asks for another sync,
 * so work goes round between the two threads until a pass finds nothing to do.
 */
#include "tovarn/pass/vault_states.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "tovarn/base/error.hpp"
#include "tovarn/pass/browser.hpp"
#include "tovarn/pass/idle.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/vault_worker.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/vault/items.hpp"
#include "tovarn/vault/lifecycle.hpp"
#include "tovarn/vault/record.hpp"
#include "tovarn/vault/state_files.hpp"

namespace tovarn::pass {

namespace {

constexpr std::string_view kWorkerStopped = "the background worker stopped";
constexpr std::string_view kRestart = "The background worker stopped; restart tovarn pass.";
constexpr std::string_view kReadFailed = "Could not read the vault";

// Null while the active vault has no unlocked view. The pointer goes into app.active.state, so it
// must not be used after a call that may lock the vault.
UnlockedView* view_of(PassApp& app) {
  return app.active.view();
}

// The waiting number is written only when both counts succeed; after a failure the previous one
// stays. With 3 unsent private items and 2 shared ones it becomes 5.
void count_changes(PassApp& app, ui::Context& ctx) {
  auto own = app.active.store.count_dirty(vault::kPrivateNamespace);
  if (!own) return app::report_error(app, ctx, kReadFailed, base::error_chain(own.error()));
  auto shared = app.active.store.count_dirty(vault::kSharedNamespace);
  if (!shared) return app::report_error(app, ctx, kReadFailed, base::error_chain(shared.error()));
  app.active.changes_waiting = *own + *shared;
}

// Rows an upkeep pass could not open stay for a later pass; saying so every 30 s as a notice
// would only be noise, so it goes to standard error, once per pass.
void log_left(std::string_view what, const vault::LeftUnopened& left) {
  if (left.count == 0) return;
  // printf needs a terminated string, which a string_view does not promise, hence the copies. They
  // are temporaries that live until the call returns.
  std::fprintf(stderr, "tovarn-pass: %s: %llu left unopened for a later pass, first: %s\n",
               std::string(what).c_str(), static_cast<unsigned long long>(left.count),
               left.first ? base::error_chain(*left.first).c_str() : "");
}

std::string capitalized_worker_text(const WorkerError& e) {
  return text::capitalize_first(base::error_chain(e));
}

// The predicate is asked only when the worker error wraps a vault error; other kinds, such as an
// unreachable server, give false.
bool is_vault_error(const WorkerError& e, auto pick) {
  const auto* v = e.get_if<WorkerError::Vault>();
  return v && pick(v->error);
}

bool wrong_password(const WorkerError& e) {
  return is_vault_error(
      e, [](const vault::VaultError& v) { return v.is<vault::VaultError::WrongPassword>(); });
}

bool vault_exists(const WorkerError& e) {
  return is_vault_error(
      e, [](const vault::VaultError& v) { return v.is<vault::VaultError::VaultExists>(); });
}

// Reads the flag and clears it, so the sync that was put off is made up for once. after_sync sets
// it again if the app is still busy.
bool put_off(PassApp& app) {
  UnlockedView* view = view_of(app);
  if (!view || !view->shared_key_flags.put_off) return false;
  view->shared_key_flags.put_off = false;
  return true;
}

// Answers both Unlock and Create. The event does not tell which it was, so a failure is sorted by
// its error first and then by the form that is showing.
void opened(PassApp& app, ui::Context& ctx,
            base::Result<vault::UnlockedVault, WorkerError>& result) {
  if (result) {
    auto* view = new UnlockedView(std::move(*result), app.clock());
    app.active.state = VaultState::Unlocked{UnlockedViewBox(view)};
    // This has to follow the change of state: reload finds the view through it and would do
    // nothing while the vault still counts as locked.
    servers::reload(app, ctx);
    (void)servers::send_command(app, VaultCommand::SyncNow{});
    return;
  }
  const WorkerError& e = result.error();
  // Tested before the NoVault case, because a failed Create finds the state still at NoVault.
  // Another try at creating would meet the same vault, so the user gets the unlock form instead.
  if (vault_exists(e)) {
    servers::lock(app, ctx,
                  app::notice(LockNotice::kWarning,
                              "A vault exists already, made on another device. Unlock it with "
                              "its master password."));
  } else if (wrong_password(e)) {
    servers::lock(app, ctx, app::notice(LockNotice::kError, "Wrong master password."));
  } else if (auto* nv = std::get_if<VaultState::NoVault>(&app.active.state.kind)) {
    // The create form stays up for another try. submit_create turns away a busy form, so the flag
    // must be cleared here.
    nv->form.busy = false;
    nv->form.notice = app::notice(LockNotice::kError, capitalized_worker_text(e));
    nv->form.focus = true;
  } else {
    // lock puts a new form in place of the one that was waiting for this answer.
    servers::lock(app, ctx, app::notice(LockNotice::kError, capitalized_worker_text(e)));
  }
}

// Both password dialogs finish the same way.
void finished_rekey(PassApp& app, ui::Context& ctx) {
  // The list is read again through the vault that replace_unlocked has just put into the view.
  servers::reload(app, ctx);
  // A sync may have ended while the dialog was open and left its upkeep undone. replace_unlocked
  // has closed the dialog by now, so the upkeep can run.
  if (put_off(app)) servers::after_sync(app, ctx);
  (void)servers::send_command(app, VaultCommand::SyncNow{});
}

// Takes the result of two worker steps: the shared-key step after a good sync, and the load of the
// local copy after a Keys command. Both the good and the bad outcome go on to ensure_padlock,
// since a padlock not yet handed over may be what keeps the shared logins shut.
void shared_key(PassApp& app, ui::Context& ctx,
                base::Result<SharedKeyStepReport, std::string>& result) {
  UnlockedView* view = view_of(app);
  if (!view) return;
  SharedKeyFlags& flags = view->shared_key_flags;
  if (!result) {
    // The step runs after each good sync, so an error raises a notice only when the user is
    // waiting for an outcome. Otherwise it is just kept in shared_key_error.
    if (flags.show_next_outcome) {
      app::show_notice(app, ctx, ui::NoticeKind::Error,
                       fmt::format("Could not replace the shared key: {}.", result.error()));
      flags.show_next_outcome = false;
    }
    view->shared_key_error = result.error();
    servers::ensure_padlock(app, ctx);
    return;
  }
  SharedKeyStepReport& report = *result;
  view->shared_key_error.reset();
  view->account_name = report.user;
  view->member_count = report.users;
  // A report without a published key can come from a step that ran before the worker got the
  // replace command. The flag then stays set for the report that answers the request.
  if (report.shared.published && flags.show_next_outcome) {
    app::show_notice(app, ctx, ui::NoticeKind::Success,
                     fmt::format("The shared key was replaced (generation {}); the shared logins "
                                 "are encrypted again.",
                                 report.shared.published_generation));
    flags.show_next_outcome = false;
  }
  // A report may come without a keyring, for instance when the worker had no padlock; the keyring
  // already in the view is kept then.
  if (report.shared.keyring) view->shared_keyring = std::move(report.shared.keyring);
  // Shared items cannot be worked on without a keyring, so the upkeep is skipped.
  if (!view->shared_keyring) return servers::ensure_padlock(app, ctx);
  auto upkeep = vault::after_shared_sync(*view->shared_keyring, app.active.store);
  if (!upkeep) {
    app::report_error(app, ctx, "Could not update the shared logins",
                      base::error_chain(upkeep.error()));
  } else {
    log_left("shared logins", upkeep->left);
    if (upkeep->copies > 0)
      app::show_notice(app, ctx, ui::NoticeKind::Warning,
                       "A shared login was changed on two devices at once. This device's version "
                       "was kept as a \"conflict copy\".");
    // What the upkeep wrote still has to reach the server. When all three counts are 0 no command
    // goes out, and the cycle of sync and upkeep ends here.
    if (upkeep->copies + upkeep->applied + upkeep->resealed > 0)
      (void)servers::send_command(app, VaultCommand::SyncNow{});
  }
  servers::reload(app, ctx);
  servers::ensure_padlock(app, ctx);
}

// A return inside one of the branches ends the handling of this event alone; worker_events goes on
// with the next one.
void apply(PassApp& app, ui::Context& ctx, VaultEvent& event) {
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, VaultEvent::NoServer>) {
          app.active.sync = SyncStatus::NoServer{};
        } else if constexpr (std::is_same_v<E, VaultEvent::SyncStarted>) {
          app.active.sync = SyncStatus::Syncing{};
        } else if constexpr (std::is_same_v<E, VaultEvent::Synced>) {
          // The status is set before after_sync, which may send a command and find the worker
          // gone. Written afterwards, Synced would cover up the failure that send_command records.
          app.active.sync = SyncStatus::Synced{};
          servers::after_sync(app, ctx);
        } else if constexpr (std::is_same_v<E, VaultEvent::SyncFailed>) {
          app.active.sync = SyncStatus::Failed{e.text};
        } else if constexpr (std::is_same_v<E, VaultEvent::Opened>) {
          opened(app, ctx, e.result);
        } else if constexpr (std::is_same_v<E, VaultEvent::PasswordChanged>) {
          if (!e.result) return servers::password_changed_text(app, e.result.error());
          // The vault may have been locked while the worker was busy. The new vault is dropped
          // then, with no notice, and the next unlock reads the key item from the store.
          if (!servers::replace_unlocked(app, std::move(*e.result))) return;
          app::show_notice(app, ctx, ui::NoticeKind::Success,
                           "The master password was changed. Other devices ask for the new one "
                           "when they unlock.");
          finished_rekey(app, ctx);
        } else if constexpr (std::is_same_v<E, VaultEvent::VaultKeyReplaced>) {
          if (!e.result) return servers::password_changed_text(app, e.result.error());
          RekeyReport report = std::move(e.result->report);
          if (!servers::replace_unlocked(app, std::move(e.result->vault))) return;
          // The verb goes with the number: 1 gives "1 item was encrypted again", while 0 and 7
          // give "0 items were" and "7 items were".
          app::show_notice(
              app, ctx, ui::NoticeKind::Success,
              fmt::format("The vault key was replaced; {} encrypted again.",
                          report.resealed == 1 ? std::string("1 item was")
                                               : fmt::format("{} items were", report.resealed)));
          // An error here does not undo the replacement: the new key is in use already, and only
          // the work that follows it is incomplete.
          if (report.pending)
            app::show_notice(app, ctx, ui::NoticeKind::Warning,
                             fmt::format("Not everything reached the server yet ({}); the rest "
                                         "follows with the next sync.",
                                         base::error_chain(*report.pending)));
          finished_rekey(app, ctx);
        } else if constexpr (std::is_same_v<E, VaultEvent::Imported>) {
          UnlockedView* view = view_of(app);
          // The dialog may have been closed, or another one opened, since the import began. The
          // result is dropped in that case.
          if (view && view->modal && view->modal->kind == ModalScreen::Kind::Import)
            import_dialog::worker_answer(view->modal->import, std::move(e.result));
        } else if constexpr (std::is_same_v<E, VaultEvent::SharedKey>) {
          shared_key(app, ctx, e.result);
        }
      },
      event.kind);
}

}  // namespace

namespace servers {

void start_worker(PassApp& app, ui::Context& ctx) {
  ServerVault& v = app.active;
  if (!v.worker_start) return;
  client::ServerDirs dirs = std::move(*v.worker_start);
  // Moving from an optional leaves it engaged, so this reset is what makes a second call return
  // early instead of starting another worker with empty data.
  v.worker_start.reset();
  auto ends = vault_worker::spawn(std::move(dirs), v.files, v.kdf, ctx.waker());
  v.commands.emplace(std::move(ends.commands));
  v.events.emplace(std::move(ends.events));
}

// False when no worker was started or when it no longer takes commands. The sync status shows the
// failure too, so callers with no form to update can ignore the result.
bool send_command(PassApp& app, VaultCommand command) {
  ServerVault& v = app.active;
  if (v.commands && v.commands->send(std::move(command))) return true;
  v.sync = SyncStatus::Failed{std::string(kWorkerStopped)};
  return false;
}

void unlock(PassApp& app, base::SecretString password) {
  auto* locked = std::get_if<VaultState::Locked>(&app.active.state.kind);
  if (!locked || locked->form.busy) return;  // the password wipes itself here
  // Stays set after a successful send, until the Opened event replaces the state. That keeps a
  // second submit from queueing another unlock.
  locked->form.busy = true;
  locked->form.notice.text.reset();
  if (send_command(app, VaultCommand::Unlock{std::move(password)})) return;
  // No Opened event will come for a command that was not taken, so the form has to be freed here.
  if (auto* still = std::get_if<VaultState::Locked>(&app.active.state.kind)) {
    still->form.busy = false;
    still->form.notice = app::notice(LockNotice::kError, std::string(kRestart));
    still->form.focus = true;
  }
}

// Can be called in any state, also to put a fresh unlock form on show. The view is ended here, so
// callers return straight after it or stop using their view pointer.
void lock(PassApp& app, ui::Context& ctx, std::optional<LockNotice> notice) {
  // A clipboard that cannot be cleared is reported but does not hold up the lock.
  if (auto failed = app::clear_copied_secret(app.copied_secret, app::clipboard(app)))
    app::show_notice(app, ctx, ui::NoticeKind::Error,
                     fmt::format("Could not clear the clipboard: {}", *failed));
  const bool alarming =
      notice && (notice->kind == LockNotice::kError || notice->kind == LockNotice::kWarning);
  // Without a notice text the plain sentence is read out, politely; an error or a warning may
  // interrupt what is being spoken.
  ctx.announce(notice && notice->text ? *notice->text : "The vault is locked.",
               alarming ? ui::Urgency::Assertive : ui::Urgency::Polite);
  // Keys without a pair makes the worker forget its padlock. This must come before the state
  // changes, because the flag lives in the view.
  if (UnlockedView* view = view_of(app); view && view->shared_key_flags.padlock_at_hand)
    (void)send_command(app, VaultCommand::Keys{std::nullopt});
  app.active.state = VaultState::Locked{app::lock_form(notice.value_or(LockNotice{}))};
  browser::refuse_pairing(app);
  app.login_dialog.reset();
  app.confirm.reset();
  app.active.idle_wake.reset();
}

// True when at least one event was applied. The queue is emptied before the first one is handled,
// so events that arrive meanwhile wait for the next call, and the unsent changes are counted once
// for the whole batch.
bool worker_events(PassApp& app, ui::Context& ctx) {
  if (!app.active.events) return false;
  std::vector<VaultEvent> events = worker::drain_events(*app.active.events);
  for (VaultEvent& e : events) apply(app, ctx, e);
  if (events.empty()) return false;
  count_changes(app, ctx);
  return true;
}

// With a view open this runs the upkeep on what the sync brought; without one it only looks
// whether the store holds a key item and picks the form that fits.
void after_sync(PassApp& app, ui::Context& ctx) {
  ServerVault& v = app.active;
  if (UnlockedView* view = v.view()) {
    // Nothing is touched while the app is busy; finished_rekey finds the flag and runs the whole
    // pass later.
    if (app::busy(app)) {
      view->shared_key_flags.put_off = true;
      return;
    }
    // The worker raises the seen generation too: read it afresh, never from an old copy.
    auto seen = vault::SeenGeneration::load(v.files.generation_file);
    if (!seen)
      return app::report_error(app, ctx, "Could not update the vault",
                               base::error_chain(seen.error()));
    auto upkeep = vault::after_sync(view->vault, v.store, *seen);
    if (!upkeep)
      return app::report_error(app, ctx, "Could not update the vault",
                               base::error_chain(upkeep.error()));
    // Handled before the notices and the reload, as lock ends the view they would work with.
    if (upkeep->key == vault::KeyChange::NeedsPassword)
      return lock(app, ctx,
                  app::notice(LockNotice::kWarning,
                              "The master password was changed on another device. Unlock with "
                              "the new one."));
    log_left("the vault", upkeep->left);
    if (upkeep->key == vault::KeyChange::Replaced)
      app::show_notice(app, ctx, ui::NoticeKind::Plain,
                       "The vault key was replaced on another device; this device uses the new "
                       "one.");
    if (upkeep->copies == 1)
      app::show_notice(app, ctx, ui::NoticeKind::Warning,
                       "A login was changed on two devices at once. This device's version was "
                       "kept as a \"conflict copy\".");
    else if (upkeep->copies > 1)
      app::show_notice(app, ctx, ui::NoticeKind::Warning,
                       fmt::format("{} logins were changed on two devices at once. This device's "
                                   "versions were kept as \"conflict copies\".",
                                   upkeep->copies));
    reload(app, ctx);
    // With 2 applied items and nothing else the sum is 2 and another sync follows; if the upkeep
    // after that one counts 0, no further command is sent.
    if (upkeep->copies + upkeep->applied + upkeep->resealed > 0)
      (void)send_command(app, VaultCommand::SyncNow{});
    return;
  }
  auto key_item = v.store.get(vault::kPrivateNamespace, vault::format::kKeyItemId);
  if (!key_item)
    return app::report_error(app, ctx, kReadFailed, base::error_chain(key_item.error()));
  // The result wraps an optional: a failed read has returned above, so an empty value here means
  // that the store holds no key item.
  const bool has_key = key_item->has_value();
  if (v.state.is<VaultState::Looking>()) {
    if (has_key)
      lock(app, ctx);
    else
      v.state = VaultState::NoVault{LockForm::create()};
  } else if (const auto* nv = v.state.get_if<VaultState::NoVault>();
             nv && has_key && !nv->form.busy) {
    // Left out while the create form is busy: the worker's own Create writes a key item as well,
    // and its Opened event settles the state. A vault already at Locked passes through with no
    // change.
    lock(app, ctx,
         app::notice(LockNotice::kWarning,
                     "A vault was created on another device. Unlock it with its master password."));
  }
}

void reload(PassApp& app, ui::Context& ctx) {
  UnlockedView* view = view_of(app);
  if (!view) return;
  if (auto r = view->reload_logins(app.active.store); !r)
    app::report_error(app, ctx, kReadFailed, base::error_chain(r.error()));
  count_changes(app, ctx);
}

// Takes two passes for a new account. The first makes the padlock and asks for a sync; the
// SharedKey event after that sync calls this again, which now finds the padlock, loads it and
// sends it to the worker. A busy app puts the step off to a later call.
void ensure_padlock(PassApp& app, ui::Context& ctx) {
  UnlockedView* view = view_of(app);
  if (!view || view->shared_key_flags.padlock_at_hand || app::busy(app)) return;
  auto made = vault::ensure_padlock(view->vault.keyring, app.active.store);
  if (!made)
    return app::report_error(app, ctx, "Could not make the account's padlock",
                             base::error_chain(made.error()));
  if (*made) {
    (void)send_command(app, VaultCommand::SyncNow{});
    return;
  }
  auto pair = vault::load_padlock(view->vault.keyring, app.active.store);
  if (!pair)
    return app::report_error(app, ctx, "Could not read the account's padlock",
                             base::error_chain(pair.error()));
  // The flag stays clear when there is no padlock to load, so a later event tries again.
  if (!*pair) return;
  // Keeps later calls from sending the pair again, and tells lock that the worker has something to
  // forget.
  view->shared_key_flags.padlock_at_hand = true;
  (void)send_command(app, VaultCommand::Keys{std::move(*pair)});
}

// Serves both password dialogs. If neither is open any more, the error is dropped, since it would
// have no field to stand beside.
void password_changed_text(PassApp& app, const WorkerError& error) {
  UnlockedView* view = view_of(app);
  if (!view || !view->modal) return;
  ModalScreen& modal = *view->modal;
  if (modal.kind != ModalScreen::Kind::ChangePassword &&
      modal.kind != ModalScreen::Kind::ReplaceVaultKey)
    return;
  modal.password.busy = false;
  modal.password.focus = true;
  modal.password.error = wrong_password(error)
                             ? std::string("The current master password is wrong.")
                             : capitalized_worker_text(error);
}

// Swaps only the vault inside the view, so the shared keyring and the flags live on. The dialog is
// closed here, ahead of finished_rekey, whose put-off upkeep needs the app not to be busy. False
// means that the vault was locked meanwhile.
bool replace_unlocked(PassApp& app, vault::UnlockedVault vault) {
  UnlockedView* view = view_of(app);
  if (!view) return false;
  view->vault = std::move(vault);
  view->modal.reset();
  return true;
}

}  // namespace servers

namespace app {

LockForm lock_form(LockNotice notice) {
  return LockForm::unlock(std::move(notice));
}

LockNotice notice(std::uint8_t kind, std::string text) {
  return LockNotice{kind, std::move(text)};
}

void show_notice(PassApp& app, ui::Context& ctx, ui::NoticeKind kind, std::string text) {
  app.toasts.show(kind, std::move(text), ctx.now());
}

void report_error(PassApp& app, ui::Context& ctx, std::string_view what, std::string_view error) {
  std::fprintf(stderr, "tovarn-pass: %s: %s\n", std::string(what).c_str(),
               std::string(error).c_str());
  show_notice(app, ctx, ui::NoticeKind::Error, fmt::format("{}: {}", what, error));
}

namespace {
// Matches the index stored in each vault, not its position in the list. Null when none has it.
ServerVault* find_slot(PassApp& app, std::uint64_t index) {
  for (ServerVault* v : servers::vaults_in_order(app))
    if (v->index == index) return v;
  return nullptr;
}
}  // namespace

// Hands out a keyring of its own, made by encoding and decoding the one in the view, so it stays
// valid when that vault is locked. Empty when the slot is unknown or locked.
std::optional<vault::Keyring> vault_keys(PassApp& app, std::uint64_t index) {
  const ServerVault* found = find_slot(app, index);
  const UnlockedView* view = found ? found->view() : nullptr;
  if (!view) return std::nullopt;
  base::SecretBytes bytes = view->vault.keyring_bytes();
  auto keyring = vault::Keyring::decode(bytes);
  // The bytes were encoded just above from a working keyring, so a failure is a broken invariant
  // and not an error to report.
  if (!keyring) base::fault("the vault's own keyring decodes");
  return std::move(*keyring);
}

// An unknown or locked slot gives a successful result with no padlock; an error means that reading
// the store failed.
vault::Result<std::optional<vault::Padlock>> account_padlock(PassApp& app, std::uint64_t index) {
  ServerVault* found = find_slot(app, index);
  if (!found || !found->view()) return std::optional<vault::Padlock>{};
  return vault::load_padlock(found->view()->vault.keyring, found->store);
}

namespace {
// Copies the text and leaves the field as it is. A field without text gives an empty secret, which
// submit_create refuses like an empty password.
base::SecretString field_text(const ui::WindowState& window, const ui::PasswordField& field) {
  const base::SecretString* text = window.secret_text(field.input());
  return text ? base::SecretString(*text) : base::SecretString();
}
}  // namespace

void submit_create(PassApp& app, ui::Context&, ui::WindowState& window) {
  auto* nv = std::get_if<VaultState::NoVault>(&app.active.state.kind);
  if (!nv || !nv->form.repeat || nv->form.busy) return;
  LockForm& form = nv->form;
  const base::SecretString first = field_text(window, form.password);
  const base::SecretString second = field_text(window, *form.repeat);
  std::optional<std::string> refused;
  // The empty test comes first, as two empty fields would otherwise pass for equal.
  if (first.empty())
    refused = "Choose a master password.";
  else if (first.view() != second.view())
    refused = "The two passwords differ.";
  if (refused) {
    form.notice = notice(LockNotice::kError, std::move(*refused));
    form.busy = false;
    form.focus = true;
    return;
  }
  // Taken from the window only after both checks, so a refused form still has what the user typed.
  base::SecretString password = form.password.take(window);
  form.repeat->clear(window);
  // The strength belongs to the text that has just left the field.
  form.strength = LockForm::kNoStrength;
  form.strength_bits = 0;
  form.busy = true;
  form.notice.text.reset();
  if (servers::send_command(app, VaultCommand::Create{std::move(password)})) return;
  if (auto* still = std::get_if<VaultState::NoVault>(&app.active.state.kind)) {
    still->form.busy = false;
    still->form.notice = notice(LockNotice::kError, std::string(kRestart));
    still->form.focus = true;
  }
}

void submit_unlock(PassApp& app, ui::Context&, ui::WindowState& window) {
  auto* locked = std::get_if<VaultState::Locked>(&app.active.state.kind);
  if (!locked || !locked->form.password.built(window)) return;
  // Tested before the text is taken: servers::unlock turns a busy form away too, but by then the
  // typed password would be lost.
  if (locked->form.busy) return;
  const base::SecretString* text = window.secret_text(locked->form.password.input());
  if (!text || text->empty()) return;
  servers::unlock(app, locked->form.password.take(window));
}

}  // namespace app

}  // namespace tovarn::pass
