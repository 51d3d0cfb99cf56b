/*
 * Draws whichever window it is asked for: the quick window, the passkey window or, for any other
 * id, the main one. The main window stacks vault tabs, a body chosen by the state of the active
 * vault, and a status line, then adds settings, one dialog, the palette and toasts. Screens read
 * their data from PassApp on every build and answer clicks with PassAction values. Little is
 * changed while drawing, but the lock form's focus request is used up here, and the menu and
 * toolbar are reset when the vault is not unlocked.
 */
#include "tovarn/pass/main_view.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string>
#include <string_view>
#include <variant>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/pass/import_dialog.hpp"
#include "tovarn/pass/login_list.hpp"
#include "tovarn/pass/login_page.hpp"
#include "tovarn/pass/padlock.hpp"
#include "tovarn/pass/settings_page.hpp"
#include "tovarn/pass/strength.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/update.hpp"
#include "tovarn/pass/vault_worker_messages.hpp"
#include "tovarn/ui/kit/widgets.hpp"

namespace tovarn::pass {

namespace {

using ui::Paint;
using ui::Role;
using ui::Style;
using ui::TextStyle;
using ui::WidgetId;

void bind_click(PassApp& app, WidgetId id, PassAction action) {
  app::widget_events_entry(app, id, ui::Binding<PassAction>::click(std::move(action)));
}

// The locked case comes first, so save offers are only counted for an unlocked vault. One offer
// gives "Home, 1 login to save" for a vault labelled Home, and two give "Home, 2 logins to save".
std::string tab_label(const ServerVault& vault) {
  if (!vault.unlocked()) return vault.label + " (locked)";
  const UnlockedView* view = vault.view();
  std::size_t offers = view != nullptr ? view->save_offers.size() : 0;
  if (offers == 1) return vault.label + ", 1 login to save";
  if (offers > 1) return fmt::format("{}, {} logins to save", vault.label, offers);
  return vault.label;
}

void vault_tabs(PassApp& app, ui::Builder& b, WidgetId parent) {
  auto vaults = servers::vaults_in_order(app);
  // With a single vault there is nothing to switch between, so no row is drawn.
  if (vaults.size() < 2) return;
  WidgetId row = ui::tab_row(b, parent);
  for (const ServerVault* vault : vaults) {
    // The key is set just before the tab it is meant for. It uses the vault's index because the
    // label changes with locking and with the number of offers.
    b.key(ui::Key("vault-tab", vault->index));
    WidgetId tab = ui::tab(b, row, tab_label(*vault), vault == &app.active);
    bind_click(app, tab, PassAction::SelectVault{vault->index});
  }
}

// The card the lock form and the other single-form screens sit on, centred in the window.
WidgetId lock_card(ui::Builder& b, WidgetId parent, std::string_view heading) {
  WidgetId area = b.column(parent, Style{}
                                       .pad(16)
                                       .grow_by(1)
                                       .align_items(ui::Align::Center)
                                       .justify_content(ui::Justify::Center));
  WidgetId card = ui::card(b, area, Style{}.fixed_width(400).pad(24).spacing(12).rounded(8));
  b.icon(card, padlock_icon(false), 40, Paint::of(Role::Text),
         Style{}.align_self(ui::Align::Center));
  b.text(card, heading, TextStyle{}.sized(20).bold().wrapped());
  return card;
}

// The kind is a plain number, so a value outside the three named ones has to go somewhere and is
// drawn muted.
Role notice_role(std::uint8_t kind) {
  switch (kind) {
    case LockNotice::kSuccess:
      return Role::Success;
    case LockNotice::kWarning:
      return Role::Warning;
    case LockNotice::kError:
      return Role::Error;
    default:
      return Role::Muted;
  }
}

Role strength_role(StrengthLevel level) {
  switch (level) {
    case StrengthLevel::Weak:
      return Role::Error;
    case StrengthLevel::Fair:
      return Role::Warning;
    case StrengthLevel::Strong:
      return Role::Success;
  }
  // Reached only by a value that is none of the three levels, which is possible because
  // form_screen casts a stored number to StrengthLevel.
  return Role::Muted;
}

void looking_screen(PassApp& app, ui::Builder& b, WidgetId parent) {
  WidgetId card = lock_card(b, parent, "Looking for your vault");
  const SyncStatus& sync = app.active.sync;
  // Only a missing server and a failed attempt are singled out, and only the failure offers a
  // retry. Every other sync state reads as still asking.
  if (sync.is<SyncStatus::NoServer>()) {
    ui::banner(b, card, ui::BannerKind::Warning, ui::banner_icon(ui::BannerKind::Warning),
               "This device is not connected to your tovarn server yet. Set it up in tovarn hub, "
               "then come back.");
  } else if (const auto* failed = sync.get_if<SyncStatus::Failed>()) {
    ui::banner(b, card, ui::BannerKind::Error, ui::banner_icon(ui::BannerKind::Error),
               fmt::format("Could not reach the server: {}", failed->text));
    WidgetId again = b.button(card, "Try again", {}, Style{}.align_self(ui::Align::Start));
    bind_click(app, again, PassAction::TryAgain{});
  } else {
    b.text(card, "Asking the server whether this vault exists already...",
           TextStyle{}.role(Role::Muted).wrapped());
  }
}

// The unlock and create forms: their fields, then what the two share.
void form_screen(PassApp& app, ui::Builder& b, WidgetId parent, LockForm& form, bool create) {
  WidgetId card = lock_card(b, parent, create ? "Create your vault" : "Unlock your vault");
  // A busy form disables its fields and its button together, while the button's label tells what
  // is going on.
  const bool enabled = !form.busy;
  // Holds the password field of either form, so the focus step at the end need not know which one
  // was drawn.
  WidgetId first;
  if (create) {
    b.text(card,
           "Choose a master password. It unlocks tovarn pass on all your devices and cannot be "
           "recovered if you forget it.",
           TextStyle{}.role(Role::Muted).wrapped());
    first = form.password.view(b, card, "create-password", {.enabled = enabled});
    if (form.repeat) form.repeat->view(b, card, "create-repeat", {.enabled = enabled});
  } else {
    first = form.password.view(b, card, "unlock-password", {.enabled = enabled});
  }

  // kNoStrength means there is no rating to show. It has to be ruled out before the cast, as it is
  // not meant as a level.
  if (form.strength != LockForm::kNoStrength) {
    auto level = static_cast<StrengthLevel>(form.strength);
    b.text(card, strength_line({.level = level, .bits = form.strength_bits}),
           TextStyle{}.role(strength_role(level)).wrapped());
    if (level != StrengthLevel::Strong)
      b.text(card,
             "Longer is better: five or more random words are easy to type and hard to guess.",
             TextStyle{}.role(Role::Muted).wrapped());
  }
  if (form.notice.text)
    b.text(card, *form.notice.text, TextStyle{}.role(notice_role(form.notice.kind)).wrapped());

  std::string_view label = create ? (form.busy ? "Creating the vault..." : "Create vault")
                                  : (form.busy ? "Unlocking..." : "Unlock");
  WidgetId button = b.button(card, label, {.look = ui::ButtonLook::Primary, .enabled = enabled});
  // Both arms are wrapped in PassAction because the conditional operator needs one common type.
  bind_click(app, button,
             create ? PassAction(PassAction::CreateVault{}) : PassAction(PassAction::Unlock{}));

  // Focus is asked for once. If the flag stayed set, every later build would pull the cursor back
  // to the password field, even while the user types in the repeat field.
  if (form.focus) {
    form.focus = false;
    if (first.valid()) b.focus(first);
  }
}

void status_line(PassApp& app, ui::Builder& b, WidgetId parent) {
  const ServerVault& active = app.active;
  WidgetId bar = ui::status_bar(b, parent);
  // Synced counts as success only with no changes waiting: with 2 waiting the line is muted. The
  // generic lambda takes all sync states not named here, so a new state compiles without a tone of
  // its own.
  Role tone = std::visit(base::Overloaded{
                             [](const SyncStatus::NoServer&) { return Role::Warning; },
                             [&](const SyncStatus::Synced&) {
                               return active.changes_waiting == 0 ? Role::Success : Role::Muted;
                             },
                             [](const SyncStatus::Failed&) { return Role::Error; },
                             [](const auto&) { return Role::Muted; },
                         },
                         active.sync.kind);
  ui::status_item(b, bar, status_text(active.sync, active.changes_waiting), tone);
  // An empty column that grows, to push the login count to the far end of the bar.
  b.column(bar, Style{}.grow_by(1));
  // Stays in place whenever there is no view, so it also shows while the vault is being looked for
  // or does not exist yet.
  std::string count = "Locked";
  if (const UnlockedView* view = active.view())
    count = view->logins.size() == 1 ? std::string("1 login")
                                     : fmt::format("{} logins", view->logins.size());
  ui::status_item(b, bar, count);
}

void main_window(PassApp& app, ui::Builder& b) {
  app::prune_widget_state(app, b.state());
  // Actions are brought up to date before they are installed, so this build works with their
  // current state.
  app::update_actions(app);
  b.install(app.actions);

  WidgetId page = b.column(b.root(), Style{}.grow_by(1).fill_width().fill_height().fill(
                                         Paint::of(Role::WindowBackground)));
  vault_tabs(app, b, page);

  WidgetId body = b.column(page, Style{}.grow_by(1));
  // There is no catch-all here, so a new vault state does not compile until it is given a screen.
  // NoVault and Locked share form_screen and differ only in the last argument.
  std::visit(base::Overloaded{
                 [&](VaultState::Looking&) { looking_screen(app, b, body); },
                 [&](VaultState::NoVault& s) { form_screen(app, b, body, s.form, true); },
                 [&](VaultState::Locked& s) { form_screen(app, b, body, s.form, false); },
                 [&](VaultState::Unlocked&) { login_editor_view(app, b, body); },
             },
             app.active.state.kind);
  // The toolbar is drawn only on the unlocked page. Resetting it and the menu in every other state
  // keeps what they held from carrying over to the next unlock.
  if (!app.active.unlocked()) {
    app.menu.reset();
    app.toolbar.reset();
  }

  status_line(app, b, page);

  // The unlocked vault's overlay screen, over its pages.
  (void)pass_settings_view(app, b);

  // One dialog at a time; the others wait their turn.
  if (app.login_dialog)
    app::dialog_view(app.login_dialog, b, b.root());
  else if (app.confirm)
    app::dialog_view(app.confirm, b, b.root());
  else if (app.close_dialog)
    app::dialog_view(app.close_dialog, b, b.root());
  else if (app.pairing_prompt)
    app.pairing_prompt->question.view(b, b.root());

  // Added to the root after the page and any dialog, with the toasts last.
  app.palette.view(b, b.root());
  app.toasts.view(b, b.root());
}

}  // namespace

// The two special windows are recognised by their stored ids and return early, so none of the main
// window's upkeep runs for them.
void pass_main_view(PassApp& app, ui::WindowId window, ui::Builder& b) {
  if (app.quick && app.quick->window == window) {
    quick::view(app, b);
    return;
  }
  if (app.passkey_window && app.passkey_window->window == window) {
    passkey_window_view(app, b);
    return;
  }
  main_window(app, b);
}

namespace app {

// An empty slot draws nothing. The slot is passed by reference, so the dialog drawn is the stored
// one and not a copy.
void dialog_view(std::optional<ui::MessageDialog>& slot, ui::Builder& b, ui::WidgetId parent) {
  if (slot) slot->view(b, parent);
}

// Draws only the dialog part of the confirmation; the rest stays in the slot.
void dialog_view(std::optional<ConfirmDialog>& slot, ui::Builder& b, ui::WidgetId parent) {
  if (slot) slot->dialog.view(b, parent);
}

}  // namespace app

}  // namespace tovarn::pass
