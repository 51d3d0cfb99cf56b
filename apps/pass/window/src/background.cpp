/*
 * Keeps the desktop side in step with the app's state: windows, tray icon, notifications, global
 * shortcuts and timed wakes. An event such as a tray choice, a notification's answer or a server
 * being locked first changes PassApp, then calls sync_desktop, which runs small sync steps in a
 * fixed order. The steps for shortcuts, tray, keep-running, notifications and wakes work out what
 * is wanted and compare it with what app.shell or app.shortcuts says was last applied, so a call
 * with nothing changed asks nothing new of the desktop. When the tray icon or a question's
 * notification fails, the main window is used instead.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <variant>

#include "tovarn/base/error.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/background.hpp"
#include "tovarn/pass/browser.hpp"
#include "tovarn/pass/idle.hpp"
#include "tovarn/pass/pairing.hpp"
#include "tovarn/pass/quick.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/vault_states.hpp"

namespace tovarn::pass {
namespace background {
namespace {

void log(std::string_view what, std::string_view error) {
  fmt::print(stderr, "tovarn-pass: {}: {}\n", what, error);
}

// Takes whatever error type base::error_chain can turn into text, so desktop and window errors
// share one log format.
template <class E>
void log_error(std::string_view what, const E& error) {
  log(what, base::error_chain(error));
}

// The stored id can outlast its window, so having one is not enough and the context is asked as
// well.
bool main_open(const PassApp& app, ui::Context& ctx) {
  return app.shell.window && ctx.window_exists(*app.shell.window);
}

void redraw_main(PassApp& app, ui::Context& ctx) {
  if (main_open(app, ctx)) ctx.request_redraw(*app.shell.window);
}

bool any_unlocked(const PassApp& app) {
  auto vaults = servers::vaults_in_order(app);
  return std::ranges::any_of(vaults, [](const ServerVault* v) { return v->unlocked(); });
}

// The first offer of the first unlocked vault (index order) that holds offers.
const SaveOffer* first_offer(const PassApp& app) {
  // The result points into the view's save_offers and is good only until that list changes.
  for (const ServerVault* v : servers::vaults_in_order(app))
    if (const UnlockedView* view = v->view(); view && !view->save_offers.empty())
      return &view->save_offers.front();
  return nullptr;
}

// Drives the tray's tint and tooltip; one of the three is enough.
bool question_waits(const PassApp& app) {
  return first_offer(app) != nullptr || app.pairing_prompt.has_value() ||
         app.shell.browser_wants_login;
}

// support is empty until started() has asked the desktop, and that counts as not supported, as do
// the variant's other alternatives.
bool shortcuts_supported(const PassApp& app) {
  const auto& support = app.shortcuts.support;
  return support && (std::holds_alternative<ui::desktop::ShortcutsDirect>(*support) ||
                     std::holds_alternative<ui::desktop::ShortcutsPortal>(*support));
}

// Save offers must be equal in full, so offers for two users of one site are two notifications.
// The other kinds match on the variant's index alone: one Pairing stands for another.
bool same_kind(const NotificationKind& a, const NotificationKind& b) {
  return a.kind.index() == b.kind.index() && (!a.is<NotificationKind::SaveOffer>() || a == b);
}

// Sends the wanted shortcuts to the desktop when they differ from the ones last sent.
void sync_shortcuts(PassApp& app) {
  if (!shortcuts_supported(app) || app.desktop == nullptr) return;
  ShortcutList wanted = shortcut_list(app.shell.device.settings, app.shortcuts.extra);
  // Stored before the comparison below: keys that do not parse may leave the list just as it was,
  // and the error would be lost. It is cleared in shortcuts_bound, not here.
  if (wanted.quick_error) app.shortcuts.quick_error = wanted.quick_error;
  // An emptied list still gets past this when something was registered before, so switching
  // shortcuts off reaches the desktop too.
  if (app.shortcuts.registered == wanted.list) return;
  if (wanted.list.empty()) app.shortcuts.quick_description.reset();
  // The desktop answers later: ShortcutsBound, or ShortcutFailed (quick::shortcut_failed).
  app.desktop->shortcuts().set(to_desktop(wanted.list));
  // Recorded before the desktop has answered, so that the next sync does not send the same list
  // again in the meantime.
  app.shortcuts.registered = std::move(wanted.list);
}

// Rebuilds the whole description each time and lets the comparison with tray.applied decide
// whether the desktop hears of it.
void sync_tray(PassApp& app, ui::Context& ctx) {
  TrayState& tray = app.shell.tray;
  if (!tray.available || app.desktop == nullptr) return;
  ui::desktop::TrayDescription wanted =
      tray_description(tray, any_unlocked(app), question_waits(app));
  if (tray.applied == wanted) return;
  if (auto set = app.desktop->tray().set(wanted); !set) {
    log_error("no tray icon", set.error());
    // With available false, later syncs return at the top instead of trying again. The window is
    // opened if none is shown, or the app would run on with nothing on screen.
    tray.available = false;
    tray.applied.reset();
    if (!app.shell.shown) open_window(app, ctx);
    return;
  }
  // Set only after the desktop took the description; sync_keep_running and tell_about_tray read it
  // as the sign that an icon is really there.
  tray.applied = std::move(wanted);
}

// Without an applied icon the app must not outlive its windows. With one it stays if the setting
// says so, or if no window has been shown yet: started into the tray with close_to_tray off, keep
// is true until the first window appears and false from then on.
void sync_keep_running(PassApp& app, ui::Context& ctx) {
  const bool keep = app.shell.tray.applied.has_value() &&
                    (app.shell.device.settings.close_to_tray || !app.shell.shown_once);
  if (app.shell.tray.keep_running == keep) return;
  ctx.set_keep_running(keep);
  app.shell.tray.keep_running = keep;
}

// Builds the wanted questions, withdraws shown ones that are no longer wanted, then shows those
// still missing.
void sync_notifications(PassApp& app, ui::Context& ctx) {
  if (app.desktop == nullptr) return;
  std::vector<NotificationKind> wanted;
  // While the window is shown the wanted list stays empty, so every question's notification is
  // withdrawn below.
  if (!app.shell.shown) {
    if (app.pairing_prompt) wanted.push_back(NotificationKind::Pairing{});
    // One offer at a time: the next is picked up by a later sync, once this one has been answered
    // and is gone from the vault.
    if (const SaveOffer* offer = first_offer(app))
      wanted.push_back(NotificationKind::SaveOffer{offer->website, offer->username});
    if (app.shell.browser_wants_login && !any_unlocked(app))
      wanted.push_back(NotificationKind::Locked{});
  }
  std::vector<ShownNotification> kept;
  for (ShownNotification& n : app.shell.notifications) {
    // KeepsRunning is never in the wanted list, so it needs its own test or it would be withdrawn
    // at the next sync.
    const bool keep =
        n.kind.is<NotificationKind::KeepsRunning>() ||
        std::ranges::any_of(wanted, [&](const auto& w) { return same_kind(w, n.kind); });
    if (keep) {
      kept.push_back(std::move(n));
    } else if (auto taken = app.desktop->notifications().withdraw(n.id); !taken) {
      // The entry is dropped from the list even when the desktop would not withdraw it, so an
      // answer to it is ignored later.
      log_error("could not take a notification back", taken.error());
    }
  }
  // Put back before anything new is shown, because show_notification appends to this same list and
  // its entries would be overwritten.
  app.shell.notifications = std::move(kept);
  // The flag is set by tell_about_tray and cleared here, so one request gives one notification.
  if (std::exchange(app.shell.keeps_running_waiting, false))
    show_notification(app, ctx, NotificationKind::KeepsRunning{});
  for (const NotificationKind& w : wanted) {
    const bool shown = std::ranges::any_of(app.shell.notifications,
                                           [&](const auto& n) { return same_kind(w, n.kind); });
    if (!shown) show_notification(app, ctx, w);
  }
}

// The vault that holds the offer becomes the active one for the answer only.
void answer_offer(PassApp& app, ui::Context& ctx, const NotificationKind::SaveOffer& shown,
                  bool accept) {
  // Looked up afresh, since the offer may have been answered in the window or dropped while the
  // notification stood there.
  auto [vault, offer] = tray::find_pending_offer(servers::vaults_in_order(std::as_const(app)),
                                                 shown.website, shown.username);
  if (!vault) return;
  // Copied out first: offer points into a vault that with_slot swaps and that the save may change.
  const std::string site = offer->site;
  const std::string username = offer->username;
  servers::with_slot(app, vault->index, [&](PassApp& a) {
    browser::save_from_notification(site, username, ctx, accept, a);
  });
}

// While no window is shown, asks to be woken for the earliest thing due: clearing a copied secret
// or locking an idle vault. With a secret due in 30 seconds and a vault idle in 300, the wake is
// set for 30.
void sync_wake(PassApp& app, ui::Context& ctx) {
  if (app.shell.shown) return;
  std::optional<ui::Instant> earliest;
  auto consider = [&](std::optional<ui::Instant> t) {
    if (t && (!earliest || *t < *earliest)) earliest = t;
  };
  if (app.copied_secret) consider(app.copied_secret->deadline);
  for (ServerVault* v : servers::vaults_in_order(app))
    if (UnlockedView* view = v->view()) consider(app::idle_deadline(app, *view, ctx.now()));
  // The same moment is not asked for twice; reset_window_state clears the stored one, so a newly
  // closed window leads to a fresh request.
  if (!earliest || earliest == app.shell.wake) return;
  ctx.wake_at(*earliest);
  app.shell.wake = earliest;
}

// The passkey window shows the waiting request; once it is answered both go.
void sync_passkey(PassApp& app, ui::Context& ctx) {
  if (!app.passkey_request) return;
  // The request is dropped only after its window has been told to close, and no new window opens
  // in the same pass.
  if (app.passkey_request->answered) {
    // Forgotten first: the close's hook must not answer again.
    if (auto open = std::exchange(app.passkey_window, std::nullopt)) ctx.close_window(open->window);
    app.passkey_request.reset();
    return;
  }
  // Reached only with an unanswered request. If its window is gone, the code goes on and opens
  // another with fresh state.
  if (app.passkey_window && ctx.window_exists(app.passkey_window->window)) return;
  app.passkey_window.emplace();
  app.passkey_window->window = ctx.open_window({.title = std::string(kPasskeyWindowTitle),
                                                .app_id = std::string(kAppId),
                                                .width = kPasskeyWindowWidth,
                                                .height = kPasskeyWindowHeight});
}

void sync_quick(PassApp& app, ui::Context& ctx) {
  if (!app.quick) return;
  // The main window comes up before the quick one closes, so the change never leaves the app
  // without a window.
  if (app.quick->open_main) raise_window(app, ctx);
  if (app.quick->open_main || app.quick->close) {
    ctx.close_window(app.quick->window);
    app.quick.reset();
  }
}

}  // namespace

// Opens a window without looking for one that is already there and overwrites the stored id;
// raise_window does the check.
void open_window(PassApp& app, ui::Context& ctx) {
  ui::WindowOptions options{.title = "tovarn pass",
                            .app_id = std::string(kAppId),
                            .width = 960,
                            .height = 640,
                            .geometry = app.shell.geometry,
                            .icon = app.shell.window_icon};
  app.shell.window = ctx.open_window(options);
}

// The token is used only when the window is already open. A failed raise is logged and nothing
// else is tried.
void raise_window(PassApp& app, ui::Context& ctx, std::string_view token) {
  if (!main_open(app, ctx)) {
    open_window(app, ctx);
    return;
  }
  if (auto raised = ctx.raise_window(*app.shell.window, token); !raised)
    log_error("could not bring the window to the front", raised.error());
}

// Carries out the app's own items here and returns a hub item's number for the caller to act on.
// "hub-3" gives 3; the app's own items give none, except Unlock when the hub has replaced it.
std::optional<std::uint32_t> tray_item(PassApp& app, ui::Context& ctx, std::string_view item) {
  std::optional<ChosenItem> chosen = parse_entry_id(item);
  std::optional<std::uint32_t> for_hub;
  if (!chosen) {
    // Not an item this window made; nothing to do.
  } else if (chosen->hub) {
    for_hub = chosen->number;
  } else {
    // parse_entry_id lets no number above Quit through for the app's own items, so the cast cannot
    // go past the last one.
    switch (static_cast<TrayItemId>(chosen->number)) {
      case TrayItemId::Open:
        raise_window(app, ctx);
        break;
      case TrayItemId::Lock:
        servers::lock_all(app, ctx);
        redraw_main(app, ctx);
        break;
      case TrayItemId::Unlock:
        if (app.shell.tray.unlock_replacement)
          for_hub = app.shell.tray.unlock_replacement;
        else
          raise_window(app, ctx);
        break;
      case TrayItemId::Quit:
        // Only a flag: the sync_desktop call below sees it and ends the app.
        app.shell.quit = true;
        break;
    }
  }
  sync_desktop(app, ctx);
  return for_hub;
}

// Called for a main window that has closed. Vaults stay as they are, locked or unlocked; only
// drawing and dialog state goes.
void reset_window_state(PassApp& app) {
  app.shell.shown = false;
  // sync_wake works only while hidden and skips a moment equal to the stored one, so the old value
  // must go or a needed wake might not be asked for.
  app.shell.wake.reset();
  // What was drawn belongs to the closed window; the next one draws afresh.
  app.menu.reset();
  app.toolbar.reset();
  app.palette.close();
  app.toasts.forget_drawn();
  app.login_dialog.reset();
  app.confirm.reset();
  app.close_dialog.reset();
  // An unlocked vault has a view to reset; a locked one has a form, which should take the focus
  // when the next window opens.
  if (UnlockedView* view = app.active.view())
    view->reset();
  else if (LockForm* form = app.active.form())
    form->focus = true;
  app.menu_revision.reset();
  app.widget_actions = {};
  app.active.idle_wake.reset();
}

// Gathers the live data for a kind and leaves the wording to the overload that takes it. If the
// offer or the pairing is gone by now, its part stays empty and that overload returns none.
std::optional<ui::desktop::Notification> notification_text(const PassApp& app,
                                                           const NotificationKind& kind,
                                                           bool have_actions) {
  std::optional<OfferQuestion> offer;
  if (const auto* wanted = kind.get_if<NotificationKind::SaveOffer>()) {
    if (const SaveOffer* found = tray::find_pending_offer(servers::vaults_in_order(app),
                                                          wanted->website, wanted->username)
                                     .second) {
      offer = OfferQuestion{found->website, std::nullopt};
      if (found->existing) offer->existing_title = found->existing->title;
    }
  }
  std::optional<PairingQuestion> pairing;
  if (app.pairing_prompt)
    pairing = PairingQuestion{app.pairing_prompt->name, app.pairing_prompt->code};
  return notification_text(kind, have_actions, pairing, offer);
}

// Shows one notification and records it under the id the desktop gave, which is how later answers
// and failures find their kind. A question that has vanished meanwhile is skipped silently.
void show_notification(PassApp& app, ui::Context& ctx, const NotificationKind& kind) {
  if (app.desktop == nullptr) return;
  ui::desktop::Notifications& desktop = app.desktop->notifications();
  std::optional<ui::desktop::Notification> n = notification_text(app, kind, desktop.have_actions());
  if (!n) return;
  if (auto id = desktop.show(*n)) {
    app.shell.notifications.push_back({*id, kind});
    return;
  } else {
    log_error("could not show a notification", id.error());
  }
  // Reached only when showing failed. A question must still be seen, so the window comes up; a
  // plain notice is let go.
  if (kind.needs_answer()) raise_window(app, ctx);
}

// Only stores the icon; it reaches the desktop when sync_tray next builds its description. The
// other tray setters here work the same way.
void set_tray_icon(PassApp& app, HubTrayIcon icon) {
  app.shell.tray.hub_icon = std::move(icon);
}

// Adds to what is already there, so a second call extends the menu. The two lists end up before
// and after the Open item.
void add_tray_items(PassApp& app, const std::vector<std::pair<std::uint32_t, std::string>>& before,
                    const std::vector<std::pair<std::uint32_t, std::string>>& after) {
  TrayState& tray = app.shell.tray;
  // The pairs hold pointers, so push_back reaches the tray's own lists and not copies.
  for (const auto& [group, list] :
       {std::pair{&tray.hub_before, &before}, {&tray.hub_after, &after}})
    for (const auto& [number, label] : *list) {
      // The base keeps hub numbers apart from the app's own item numbers in the shared action
      // list; the order lists hold the bare number, and tray_description adds the base again.
      tray.actions.add({.id = kHubTrayBase + number, .label = label});
      group->push_back(number);
    }
}

void set_tray_label(PassApp& app, std::uint32_t hub_item, std::string label) {
  app.shell.tray.actions.set_label(kHubTrayBase + hub_item, std::move(label));
}

// None gives Unlock back its own behaviour, raising the window.
void set_unlock_replacement(PassApp& app, std::optional<std::uint32_t> hub_item) {
  app.shell.tray.unlock_replacement = hub_item;
}

void set_darkness(PassApp& app, Darkness darkness) {
  app.shell.tray.darkness = darkness;
}

// For a failure the desktop reports after the icon was accepted. It falls back as sync_tray does,
// and since applied is now empty, the sync that follows also turns keep-running off.
void no_tray(PassApp& app, ui::Context& ctx, const ui::desktop::DesktopError& error) {
  log_error("no tray icon", error);
  app.shell.tray.available = false;
  app.shell.tray.applied.reset();
  if (!app.shell.shown) open_window(app, ctx);
  sync_desktop(app, ctx);
}

// For a failure that arrives after show() had already returned an id.
void notification_failed(PassApp& app, ui::Context& ctx, std::uint64_t id,
                         const ui::desktop::DesktopError& error) {
  auto& shown = app.shell.notifications;
  auto it = std::ranges::find(shown, id, &ShownNotification::id);
  std::optional<NotificationKind> kind;
  if (it != shown.end()) {
    // Copied before the erase, which destroys the entry; the kind is still needed to decide
    // whether to raise the window.
    kind = it->kind;
    shown.erase(it);
  }
  log_error("could not show a notification", error);
  if (kind && kind->needs_answer()) raise_window(app, ctx);
  sync_desktop(app, ctx);
}

// Takes the user's answer to a notification. No action at all, or "unlock", brings up the window;
// the other answers are dealt with without it.
void notification_action(PassApp& app, ui::Context& ctx, std::uint64_t id,
                         const std::optional<std::string>& action) {
  auto& shown = app.shell.notifications;
  auto it = std::ranges::find(shown, id, &ShownNotification::id);
  // An id that is no longer listed, such as one already withdrawn, is ignored.
  if (it == shown.end()) return;
  // Taken out and erased before it is acted on, so nothing below depends on the iterator and one
  // notification is answered once.
  NotificationKind kind = std::move(it->kind);
  shown.erase(it);
  if (action && kind.is<NotificationKind::Locked>()) app.shell.browser_wants_login = false;
  // 1 and 0 are the places of "Allow" and "Deny" in the button list that pair() gives its dialog;
  // changing the order there would turn the answers round.
  if (action && kind.is<NotificationKind::Pairing>() && (*action == "allow" || *action == "deny"))
    browser::allow_pairing(app, ctx, false, *action == "allow" ? 1 : 0);
  // "later" is an answer too: it is passed on as accept = false.
  if (const auto* offer = kind.get_if<NotificationKind::SaveOffer>();
      offer && action && (*action == "save" || *action == "later"))
    answer_offer(app, ctx, *offer, *action == "save");
  if (!action || *action == "unlock") raise_window(app, ctx);
  redraw_main(app, ctx);
  sync_desktop(app, ctx);
}

// The desktop's good answer to sync_shortcuts. If the quick shortcut is not among those bound, its
// description becomes empty.
void shortcuts_bound(PassApp& app, ui::Context& ctx,
                     const std::vector<ui::desktop::BoundShortcut>& bound) {
  auto quick = std::ranges::find(bound, kQuickShortcutId, &ui::desktop::BoundShortcut::id);
  app.shortcuts.quick_description =
      quick != bound.end() ? quick->description : std::optional<std::string>();
  app.shortcuts.quick_error.reset();
  redraw_main(app, ctx);
}

// Asks the desktop what it supports before the first sync; until then sync_shortcuts does nothing,
// as support is empty.
void started(PassApp& app, ui::Context& ctx, bool window_asked_for) {
  if (app.desktop != nullptr) {
    app.shell.tray.available = app.desktop->tray().available();
    app.shortcuts.support = app.desktop->shortcuts().support();
  }
  if (!app.shell.tray.available && !window_asked_for) {
    fmt::print(stderr,
               "tovarn-pass: this desktop shows no tray icons; opening the window instead\n");
    open_window(app, ctx);
  }
  sync_desktop(app, ctx);
}

// Marks the one-time notice that the app goes on in the tray. Returns an error's text if the
// settings could not be saved, and none both on success and when there is nothing to tell.
std::optional<std::string> tell_about_tray(PassApp& app, ui::Context& ctx) {
  device::DeviceSettingsFile& device = app.shell.device;
  if (!app.shell.tray.applied || device.settings.told_about_tray) return std::nullopt;
  // The same condition as in sync_keep_running: if the app is not going to stay, the notice would
  // be untrue.
  if (!device.settings.close_to_tray && app.shell.shown_once) return std::nullopt;
  // Set before the save, so a failed save still does not repeat the notice during this run. The
  // notice itself is shown by the next sync_notifications.
  device.settings.told_about_tray = true;
  app.shell.keeps_running_waiting = true;
  if (auto saved = device.save(); !saved) {
    std::string error = base::error_chain(saved.error());
    app::report_error(app, ctx, "Could not save this device's settings", error);
    return error;
  }
  return std::nullopt;
}

void sync_desktop(PassApp& app, ui::Context& ctx) {
  servers::refresh_apps(app);
  // Quitting skips all the steps below; the flags are cleared as they are read, so each request is
  // carried out once.
  if (std::exchange(app.shell.quit, false)) {
    ctx.end();
    return;
  }
  if (std::exchange(app.shell.close_main, false) && main_open(app, ctx)) {
    ctx.close_window(*app.shell.window);
    // Asks for a wake at once, so that another pass follows the close without waiting for some
    // other event.
    ctx.wake_at(ctx.now());
  }
  sync_quick(app, ctx);
  sync_passkey(app, ctx);
  sync_shortcuts(app);
  sync_tray(app, ctx);
  sync_keep_running(app, ctx);
  sync_notifications(app, ctx);
  sync_wake(app, ctx);
}

}  // namespace background

namespace tray {

// The first match in the order given wins, so two vaults with the same site and user give the
// earlier one. Locked vaults have no view and are passed over. Both pointers are null when nothing
// matches.
std::pair<const ServerVault*, const SaveOffer*> find_pending_offer(
    const std::vector<const ServerVault*>& vaults, std::string_view website,
    std::string_view username) {
  for (const ServerVault* v : vaults) {
    const UnlockedView* view = v->view();
    if (view == nullptr) continue;
    for (const SaveOffer& offer : view->save_offers)
      if (offer.website == website && offer.username == username) return {v, &offer};
  }
  return {nullptr, nullptr};
}

}  // namespace tray

namespace servers {

// The vault is active only inside the callback; the redraw and the sync run afterwards, when the
// usual one is active again.
void lock_server(PassApp& app, ui::Context& ctx, std::uint64_t index) {
  with_slot(app, index, [&](PassApp& a) {
    if (a.active.unlocked()) lock(a, ctx);
  });
  background::redraw_main(app, ctx);
  background::sync_desktop(app, ctx);
}

}  // namespace servers
}  // namespace tovarn::pass
