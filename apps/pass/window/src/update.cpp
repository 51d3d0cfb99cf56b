/*
 * Takes one batch of window events through the app and reports whether anything changed. Dialog
 * answers come first, then commands, the lock form and the unlocked page, then the actions bound
 * to widgets, and last the vault slots' worker events and the timed checks. Much of the input
 * becomes a PassAction, which handle_action passes on; a question to the user keeps a ConfirmOp
 * until it is answered. The handlers share `app.active`, whose view is null when no vault is
 * unlocked, so they fetch and check it themselves. Edits made here go to the store and are
 * followed by reload_and_sync.
 */
#include "tovarn/pass/update.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/pass/background.hpp"
#include "tovarn/pass/browser.hpp"
#include "tovarn/pass/changes.hpp"
#include "tovarn/pass/collection_dialogs.hpp"
#include "tovarn/pass/idle.hpp"
#include "tovarn/pass/import_dialog.hpp"
#include "tovarn/pass/login_detail.hpp"
#include "tovarn/pass/login_editor.hpp"
#include "tovarn/pass/moves.hpp"
#include "tovarn/pass/passkey_window.hpp"
#include "tovarn/pass/settings_dialogs.hpp"
#include "tovarn/pass/settings_page.hpp"
#include "tovarn/pass/strength.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::pass {
namespace {

constexpr std::string_view kChangedMeanwhile =
    "This login changed on another device meanwhile; try again after the sync.";

using servers::reload_and_sync;

// Runs the queued actions in order and empties the queue. The loop reads the queue in place, so
// nothing an action starts may add to it. A non-empty queue counts as a change even if its actions
// do nothing.
bool apply(PassApp& app, ui::Context& ctx, ui::WindowState& window, std::vector<PassAction>& work) {
  const bool any = !work.empty();
  for (const PassAction& action : work) app::handle_action(app, ctx, window, action);
  work.clear();
  return any;
}

// Whether `id` is `ancestor` or lies inside it.
bool within(const ui::WindowState& window, ui::WidgetId id, ui::WidgetId ancestor) {
  // An unset id, such as a `modal_focus` that UnlockedView::reset cleared, contains nothing.
  if (ancestor == ui::WidgetId{}) return false;
  for (ui::WidgetId at = id; at != ui::WidgetId{}; at = window.parent(at))
    if (at == ancestor) return true;
  return false;
}

// The nearest of `id` and its ancestors that the map knows.
template <class Map>
const typename Map::mapped_type* nearest(const ui::WindowState& window, const Map& map,
                                         ui::WidgetId id) {
  // A click can land on an inner widget, say the title inside a login's row, so the walk climbs
  // until a recorded widget is met. The result points into the map and is good only until the map
  // changes.
  for (ui::WidgetId at = id; at != ui::WidgetId{}; at = window.parent(at))
    if (auto it = map.find(at); it != map.end()) return &it->second;
  return nullptr;
}

// ---- dialogs

bool close_dialog_answers(PassApp& app, ui::Context& ctx, ui::WindowState& window,
                          std::span<const ui::Event> events) {
  if (!app.close_dialog || !app.close_dialog->built(window)) return false;
  bool changed = false;
  for (const ui::DialogAnswer& answer : app.close_dialog->answers(window, events)) {
    changed = true;
    app.close_dialog.reset();
    // Button 1 discards the open editor and asks for the main window to close; any other answer
    // only takes the dialog away.
    if (answer == ui::DialogAnswer::button(1)) {
      if (UnlockedView* view = app.active.view()) view->editor.reset();
      (void)background::tell_about_tray(app, ctx);
      app.shell.close_main = true;
    }
    break;  // the dialog is gone: later answers name nothing
  }
  return changed;
}

// The pairing question's buttons: "Allow" is button 1; any other answer refuses.
bool pairing_answers(PassApp& app, ui::Context& ctx, ui::WindowState& window,
                     std::span<const ui::Event> events) {
  if (!app.pairing_prompt || !app.pairing_prompt->question.built(window)) return false;
  auto answers = app.pairing_prompt->question.answers(window, events);
  if (answers.empty()) return false;
  const ui::DialogAnswer& first = answers.front();
  // The first answer alone decides. A dismissal is passed as a flag of its own, so the index does
  // not have to stand for it.
  browser::allow_pairing(app, ctx, first.kind == ui::DialogAnswer::Kind::Dismissed, first.index);
  return true;
}

// Works on a copy of the login and saves that, so the listed entry keeps its passkey until the
// store has been read again.
void delete_passkey(PassApp& app, ui::Context& ctx, UnlockedView& view, const LoginRef& login,
                    const wire::Bytes& credential_id) {
  auto it = std::ranges::find_if(view.logins, [&](const vault::LoginEntry& e) {
    return e.id == login.id && e.shared == login.shared;
  });
  if (it == view.logins.end()) return;
  vault::Login copy = it->login;
  // Counted first because the next line moves the list out. An equal count afterwards means that
  // the passkey is already gone, and nothing is written.
  const std::size_t before = copy.passkeys.size();
  copy.passkeys = app::retain_other_ids(std::move(copy.passkeys), credential_id);
  if (copy.passkeys.size() == before) return;
  auto saved = open::update_login(view, app.active.store, *it, std::move(copy));
  if (!saved)
    return app::report_error(app, ctx, "Could not delete the passkey", to_string(saved.error()));
  if (std::holds_alternative<sync::UpdateOutcome::Changed>(saved->kind))
    app::show_notice(app, ctx, ui::NoticeKind::Warning, std::string(kChangedMeanwhile));
  reload_and_sync(app, ctx);
}

// Picks the vault that holds an entry. A shared entry without a shared keyring is an error; it
// must not fall back to the private vault, where the entry does not live.
ChangeResult<vault::ItemSpace> space_of(const UnlockedView& view, bool shared) {
  if (!shared) return view.private_vault();
  auto space = view.shared_vault();
  if (!space) return std::unexpected(ChangeError{ChangeError::NoSharedKeyring{}});
  return *space;
}

// Removes the entry from the store only. The view still lists it, so the caller has to reload, and
// only after it has finished walking the list.
ChangeResult<void> delete_entry(PassApp& app, const UnlockedView& view,
                                const vault::LoginEntry& entry) {
  TOVARN_TRY(space, space_of(view, entry.shared));
  auto deleted = space.delete_item(app.active.store, entry.id);
  if (!deleted) return std::unexpected(ChangeError{ChangeError::Vault{std::move(deleted.error())}});
  return {};
}

// The login the dialog asked about, wherever the list is now: a login opened since then is not
// the one the user confirmed.
const vault::LoginEntry* listed(const UnlockedView& view, const LoginRef& ref) {
  // An entry is matched by id and vault together. The pointer leads into `view.logins` and must
  // not be used after the next reload.
  auto it = std::ranges::find_if(view.logins, [&](const vault::LoginEntry& e) {
    return e.id == ref.id && e.shared == ref.shared;
  });
  return it == view.logins.end() ? nullptr : &*it;
}

void delete_listed_login(PassApp& app, ui::Context& ctx, UnlockedView& view, const LoginRef& ref) {
  const vault::LoginEntry* entry = listed(view, ref);
  if (!entry) return;
  if (auto deleted = delete_entry(app, view, *entry); !deleted)
    return app::report_error(app, ctx, "Could not delete the login", to_string(deleted.error()));
  if (view.opened == ref.id) {
    view.opened.reset();
    view.opened_page = {};
  }
  reload_and_sync(app, ctx);
}

bool login_dialog_answers(PassApp& app, ui::Context& ctx, ui::WindowState& window,
                          std::span<const ui::Event> events) {
  if (!app.login_dialog || !app.login_dialog->built(window)) return false;
  auto answers = app.login_dialog->answers(window, events);
  if (answers.empty()) return false;
  app.login_dialog.reset();
  UnlockedView* view = app.active.view();
  if (!view) return true;
  // Both are taken out whatever the answer was. A passkey left behind after a refusal would turn
  // the next login deletion into the deletion of that passkey.
  std::optional<wire::Bytes> passkey = std::exchange(view->passkey_to_remove, std::nullopt);
  std::optional<LoginRef> login = std::exchange(view->login_to_delete, std::nullopt);
  if (answers.front() != ui::DialogAnswer::button(1) || !login) return true;
  // One dialog serves two questions: with a passkey set, only that passkey is removed from the
  // login; without one, the login itself goes.
  if (passkey)
    delete_passkey(app, ctx, *view, *login, *passkey);
  else
    delete_listed_login(app, ctx, *view, *login);
  return true;
}

// Deletes the listed logins whose ids were confirmed and stops at the first failure. If the second
// of three fails, the first is gone and the third stays, and the reload makes the list show that.
// Ids that are no longer listed are skipped.
void delete_logins(PassApp& app, ui::Context& ctx, const std::vector<proto::ItemId>& ids) {
  UnlockedView* view = app.active.view();
  if (!view) return;
  std::optional<ChangeError> failed;
  for (const vault::LoginEntry& entry : view->logins) {
    if (std::ranges::find(ids, entry.id) == ids.end()) continue;
    if (auto deleted = delete_entry(app, *view, entry); !deleted) {
      failed = std::move(deleted.error());
      break;
    }
  }
  view->set_selection({});
  // The list shows what the store holds, whether or not a deletion failed.
  reload_and_sync(app, ctx);
  if (failed) app::report_error(app, ctx, "Could not delete the logins", to_string(*failed));
}

CollectionDialog new_dialog(CollectionDialogKind kind) {
  return {
      .error = std::nullopt, .kind = std::move(kind), .name_field = std::nullopt, .focus = true};
}

// The pointer leads into `view.collections`, so it must not be kept across a reload. Menus and
// dialogs hold on to the id and look it up again, which also covers a collection that went away
// while they were open.
const vault::CollectionEntry* find_collection(const UnlockedView& view, const proto::ItemId& id) {
  auto it = std::ranges::find_if(view.collections,
                                 [&](const vault::CollectionEntry& c) { return c.id == id; });
  return it == view.collections.end() ? nullptr : &*it;
}

void move_collection(PassApp& app, ui::Context& ctx, const proto::ItemId& id) {
  UnlockedView* view = app.active.view();
  if (!view) return;
  const vault::CollectionEntry* collection = find_collection(*view, id);
  if (!collection) return;
  if (auto moved = collections::move_collection(*view, app.active.store, *collection); !moved)
    return app::report_error(app, ctx, "Could not move the collection", to_string(moved.error()));
  reload_and_sync(app, ctx);
}

// The operation may have waited a while behind its dialog, so the branches that need the view
// fetch it now and do nothing when there is none.
void perform(PassApp& app, ui::Context& ctx, ui::WindowState& window, const ConfirmOp& op) {
  std::visit(
      base::Overloaded{
          [&](const confirm_op::MoveCollection& m) { move_collection(app, ctx, m.collection); },
          [&](const confirm_op::DeleteCollection& d) {
            app::delete_collection(app, ctx, d.collection);
          },
          [&](const confirm_op::ReplaceSharedKey&) {
            UnlockedView* view = app.active.view();
            if (!view) return;
            // Set before the command is sent, so the flag is in place whenever the outcome comes
            // back.
            view->shared_key_flags.show_next_outcome = true;
            (void)servers::send_command(app, VaultCommand::ReplaceSharedKey{});
          },
          [&](const confirm_op::DeleteLogins& d) { delete_logins(app, ctx, d.logins); },
          [&](const confirm_op::SaveEditedLogin&) {
            UnlockedView* view = app.active.view();
            if (!view || !view->editor) return;
            // save_login takes no argument that says the question was already answered, so the
            // flag has to be set before the call.
            view->save_after_confirm = true;
            open::save_login(app, ctx, window);
          },
          [&](const confirm_op::MoveLogin& m) { app::move_login(app, ctx, m.login, m.target); },
          [&](const confirm_op::MoveLogins& m) { app::move_logins(app, ctx, m.logins, m.target); },
      },
      op);
}

bool confirm_answers(PassApp& app, ui::Context& ctx, ui::WindowState& window,
                     std::span<const ui::Event> events) {
  if (!app.confirm || !app.confirm->dialog.built(window)) return false;
  auto answers = app.confirm->dialog.answers(window, events);
  if (answers.empty()) return false;
  // Moved out first because the reset destroys it. The reset in turn comes before perform, so that
  // an operation that asks a new question does not have its dialog wiped.
  ConfirmOp op = std::move(app.confirm->op);
  app.confirm.reset();
  if (answers.front() == ui::DialogAnswer::button(1)) perform(app, ctx, window, op);
  return true;
}

// ---- commands

bool run_commands(PassApp& app, ui::Context& ctx, ui::WindowState& window,
                  std::span<const ui::Event> events) {
  const std::vector<PassCommand> shortcuts = app::triggered_actions(*app.actions, events);
  const std::vector<ui::PaletteEvent> palette = app.palette.events(window, events);
  std::vector<std::uint32_t> menu = app.menu.events(window, events);
  // Read before the toolbar sees the events: opening or closing its menu picks no command, yet has
  // to count as a change.
  const bool toolbar_open = app.toolbar.menu_open();
  const std::vector<std::uint32_t> toolbar = app.toolbar.events(window, events);
  // Toolbar ids are treated as menu ids from here on, so collect_commands drops both while the
  // vault is locked.
  menu.insert(menu.end(), toolbar.begin(), toolbar.end());
  const std::vector<PassCommand> commands =
      app::collect_commands(shortcuts, palette, menu, app.active.unlocked());
  bool changed = !palette.empty() || !menu.empty() || toolbar_open != app.toolbar.menu_open();
  for (PassCommand command : commands) {
    changed = true;
    // collect_commands does not check shortcuts and palette picks against the lock state; a
    // command that is switched off is stopped here.
    if (!app.actions->enabled(static_cast<std::uint32_t>(command))) continue;
    auto act = [&](PassAction action) { app::handle_action(app, ctx, window, action); };
    switch (command) {
      case PassCommand::NewLogin:
        act(PassAction::Open{OpenAction::NewLogin{}});
        break;
      case PassCommand::Find:
        if (UnlockedView* view = app.active.view()) view->focus_search = true;
        break;
      case PassCommand::CopyUsername:
        act(PassAction::Open{OpenAction::Copy{CopyField::Username}});
        break;
      case PassCommand::CopyPassword:
        act(PassAction::Open{OpenAction::Copy{CopyField::Password}});
        break;
      case PassCommand::CopyCode:
        act(PassAction::Open{OpenAction::Copy{CopyField::Code}});
        break;
      case PassCommand::SyncNow:
        act(PassAction::TryAgain{});
        break;
      case PassCommand::Settings:
        act(PassAction::Modal{ModalAction::OpenSettings{}});
        break;
      case PassCommand::Lock:
        servers::lock_all(app, ctx);
        break;
      case PassCommand::Palette:
        app.palette.open();
        break;
      case PassCommand::Quit:
        // Only raises a flag: commands after it in the list still run in this pass.
        app.shell.quit = true;
        break;
    }
  }
  return changed;
}

// ---- the lock screen

void set_strength(LockForm& form, const ui::WindowState& window) {
  const base::SecretString* text =
      form.password.built(window) ? window.secret_text(form.password.input()) : nullptr;
  // An empty or missing field gets its own mark instead of a rating, so that it is not taken for a
  // weak password.
  if (!text || text->empty()) {
    form.strength = LockForm::kNoStrength;
    form.strength_bits = 0;
    return;
  }
  const PasswordStrength strength = password_strength(text->view());
  form.strength = static_cast<std::uint8_t>(strength.level);
  form.strength_bits = strength.bits;
}

bool lock_form(PassApp& app, ui::Context& ctx, ui::WindowState& window,
               std::span<const ui::Event> events) {
  // Actions are queued and run after the loops, because creating or unlocking a vault can replace
  // `app.active.state`, which holds the form being read.
  std::vector<PassAction> work;
  bool changed = false;
  if (auto* create = std::get_if<VaultState::NoVault>(&app.active.state.kind)) {
    LockForm& form = create->form;
    // Enter in the first field does nothing: the form is submitted from the repeat field.
    for (ui::PasswordEvent e : form.password.events(window, events)) {
      changed = true;
      if (e == ui::PasswordEvent::Changed) set_strength(form, window);
    }
    if (form.repeat)
      for (ui::PasswordEvent e : form.repeat->events(window, events)) {
        changed = true;
        if (e == ui::PasswordEvent::Submitted) work.emplace_back(PassAction::CreateVault{});
      }
  } else if (auto* locked = std::get_if<VaultState::Locked>(&app.active.state.kind)) {
    for (ui::PasswordEvent e : locked->form.password.events(window, events)) {
      changed = true;
      if (e == ui::PasswordEvent::Submitted) work.emplace_back(PassAction::Unlock{});
    }
  }
  return apply(app, ctx, window, work) || changed;
}

// ---- the unlocked page

void collection_menu_entry(PassApp& app, UnlockedView& view, const proto::ItemId& id,
                           std::uint32_t entry) {
  const vault::CollectionEntry* collection = find_collection(view, id);
  if (!collection) return;
  const std::string server = server_name_or_default(app.active.label);
  const std::string name(collection->name.view());
  // Counts the logins this collection holds in its own vault. A login in no collection has an
  // empty optional, which equals no id.
  const auto count = static_cast<std::uint64_t>(
      std::ranges::count_if(view.logins, [&](const vault::LoginEntry& e) {
        return e.shared == collection->shared && e.login.collection == collection->id;
      }));
  const std::string logins = count_noun(count, "login");
  auto open_dialog = [&](CollectionDialogKind kind) {
    view.modal = ModalScreen::collection_dialog(new_dialog(std::move(kind)));
  };
  switch (entry) {
    case kCollectionRename:
      // The dialog gets copies of the id and name, since a reload may replace the entry while it
      // is open.
      open_dialog(collection_dialog_kind::Rename{collection->id, collection->name});
      break;
    case kCollectionShareOrPrivate:
      // Both directions use the same operation, which carries no direction: move_collection is
      // given the collection as listed when the answer arrives. Only the wording differs.
      if (collection->shared)
        app.confirm = confirm_dialog(
            fmt::format("Make “{}” private?", name),
            fmt::format("It and its {} move to your own logins; everyone else on {} no longer "
                        "sees them.",
                        logins, server),
            "Make private", confirm_op::MoveCollection{collection->id});
      else
        app.confirm = confirm_dialog(
            fmt::format("Share “{}” with everyone on {}?", name, server),
            fmt::format("It and its {} move to the shared logins, which every account on {} can "
                        "read and change.",
                        logins, server),
            "Share", confirm_op::MoveCollection{collection->id});
      break;
    case kCollectionDelete:
      // A shared collection takes a dialog in which its name must be typed, which
      // confirm_collection checks; a private one takes a plain question.
      if (collection->shared)
        open_dialog(collection_dialog_kind::Delete{collection->id, collection->name, count});
      else
        app.confirm =
            confirm_dialog(fmt::format("Delete “{}”?", name),
                           fmt::format("It and its {} are deleted on all your devices.", logins),
                           "Delete", confirm_op::DeleteCollection{collection->id});
      break;
    default:
      break;
  }
}

bool open_collection_menu(PassApp& app, UnlockedView& view, ui::WindowState& window,
                          std::span<const ui::Event> events) {
  if (!view.collection_menu) return false;
  bool changed = false;
  for (const ui::MenuResult& r : view.collection_menu->menu.events(window, events)) {
    changed = true;
    // Copied before the reset destroys the menu. A dismissal closes the menu as well but runs no
    // entry.
    const proto::ItemId id = view.collection_menu->collection;
    view.collection_menu.reset();
    if (r.kind == ui::MenuResult::Kind::Chosen) collection_menu_entry(app, view, id, r.id);
    break;
  }
  return changed;
}

bool list_events(PassApp& app, ui::Context& ctx, UnlockedView& view, ui::WindowState& window,
                 std::span<const ui::Event> events) {
  bool changed = false;
  for (const ui::Event& e : events) {
    if (e.is_primary_click()) {
      if (const proto::ItemId* id = nearest(window, view.lookups.logins, e.widget)) {
        view.click_select(*id, e.mods);
        changed = true;
      }
    } else if (e.kind == ui::EventKind::KeyPressed && within(window, e.widget, view.list_id)) {
      // Escape on an empty selection is left to the window.
      if (e.is_key(ui::KeyCode::Escape) && (!view.selection.empty() || view.opened)) {
        view.set_selection({});
        changed = true;
      } else if (ui::is_select_all(e) && !view.editor) {
        view.set_selection(view.shown_ids);
        changed = true;
      }
    } else if (e.kind == ui::EventKind::Dropped) {
      // For a drop, `widget` is where it landed and `other` is what was dragged. Either may have
      // no match, and then nothing moves.
      const MoveTarget* target = nearest(window, view.lookups.drop_targets, e.widget);
      const proto::ItemId* dragged = nearest(window, view.lookups.logins, e.other);
      if (!target || !dragged) continue;
      // Copies: the move reads the vault again.
      const MoveTarget to = *target;
      const proto::ItemId id = *dragged;
      app::drop_login(app, ctx, id, to);
      changed = true;
    } else if (e.kind == ui::EventKind::ContextRequest) {
      const proto::ItemId* id = nearest(window, view.lookups.collections, e.widget);
      if (!id) continue;
      const vault::CollectionEntry* collection = find_collection(view, *id);
      if (!collection) continue;
      // Opens at the pointer; the path through on_list has no pointer position and anchors to the
      // menu button instead.
      view.collection_menu =
          collection_menu(*collection, view.shared_keyring.has_value(), app.active.label, e.x, e.y);
      changed = true;
    }
  }
  return changed;
}

// Escape, or the window's Lock keys, on the open overlay screen closes it unless it is busy.
bool close_requested(const UnlockedView& view, const PassApp& app, const ui::WindowState& window,
                     const ui::Event& e) {
  // Events from outside the overlay do not close it. While `modal_focus` is unset, within answers
  // false and no key closes the screen.
  if (!view.modal || !within(window, e.widget, view.modal_focus)) return false;
  if (e.kind == ui::EventKind::Dismissed || e.is_key(ui::KeyCode::Escape)) return true;
  // The Lock keys, which the overlay binds for itself.
  const ui::Action* lock = app.actions->find(static_cast<std::uint32_t>(PassCommand::Lock));
  // Compares with the shortcut that Lock has at this moment. `lock` is null when no such action is
  // found, and then only Escape or a dismissal closes the screen.
  return e.kind == ui::EventKind::KeysBound && e.widget == view.modal_focus && lock &&
         lock->shortcut == e.chord();
}

bool unlocked_page(PassApp& app, ui::Context& ctx, ui::WindowState& window,
                   std::span<const ui::Event> events) {
  UnlockedView* view = app.active.view();
  if (!view) return false;
  bool changed = false;
  if (auto text = view->search.events(window, events)) {
    view->query = std::move(*text);
    changed = true;
  }
  changed = open_collection_menu(app, *view, window, events) || changed;
  changed = list_events(app, ctx, *view, window, events) || changed;
  changed = editor_events(*view, window, events) || changed;
  // The chosen index is checked against `keys`: with three keys, 0 to 2 are taken and 3 is
  // ignored.
  if (view->move_to && view->move_to->chooser != ui::WidgetId{})
    for (const ui::Event& e : events)
      if (e.kind == ui::EventKind::Chosen && e.widget == view->move_to->chooser &&
          e.number < view->move_to->keys.size()) {
        view->move_to->chosen = static_cast<int>(e.number);
        changed = true;
      }

  // Collected now and run at the end, since an action may close the modal or lock the vault, and
  // `view` is still used below.
  std::vector<PassAction> work = modal::widget_actions(app, window, events);
  changed = changed || !work.empty();
  if (view->modal && view->modal->kind == ModalScreen::Kind::Import &&
      import_dialog::password_submitted(view->modal->import, window, events, changed))
    work.emplace_back(PassAction::Import{ImportAction::ReadDatabase{}});
  // The first request to close is enough, so the loop ends there. While the modal's operation
  // runs, requests are dropped, not remembered. close_requested has already checked that there is
  // a modal, so it may be dereferenced.
  for (const ui::Event& e : events)
    if (close_requested(*view, app, window, e) && !view->modal->operation_running()) {
      work.emplace_back(PassAction::Modal{ModalAction::Close{}});
      break;
    }
  return apply(app, ctx, window, work) || changed;
}

// ---- bound actions

void confirm_collection(PassApp& app, ui::Context& ctx, ui::WindowState& window,
                        UnlockedView& view) {
  if (!view.modal || view.modal->kind != ModalScreen::Kind::Collection || !view.modal->collection)
    return;
  // Refers into the modal and dies with it. After close() neither `dialog` nor the visited kind
  // may be touched, which is why the branches copy the flag or id first. An input error sets
  // `dialog.error` and leaves the dialog open.
  CollectionDialog& dialog = *view.modal->collection;
  std::string typed;
  // A field that is not in this window counts as an empty name. The text is copied, so it outlives
  // the dialog.
  if (dialog.name_field && window.exists(*dialog.name_field))
    typed = std::string(tovarn::text::trim(window.text(*dialog.name_field)));
  auto close = [&] { view.modal.reset(); };
  auto changed = [&](auto result) {
    if (!result)
      return app::report_error(app, ctx, "Could not change the collection",
                               to_string(result.error()));
    reload_and_sync(app, ctx);
  };
  std::visit(base::Overloaded{
                 [&](const collection_dialog_kind::Create& c) {
                   if (typed.empty()) {
                     dialog.error = "Give the collection a name.";
                     return;
                   }
                   const bool shared = c.shared;
                   close();
                   changed(collections::create(view, app.active.store, typed, shared));
                 },
                 [&](const collection_dialog_kind::Rename& r) {
                   if (typed.empty()) {
                     dialog.error = "Give the collection a name.";
                     return;
                   }
                   const proto::ItemId id = r.collection;
                   close();
                   // Looked up by id after closing: if the collection went away meanwhile, there
                   // is nothing to rename.
                   const vault::CollectionEntry* listed = find_collection(view, id);
                   if (!listed) return;
                   changed(collections::rename(view, app.active.store, *listed, typed));
                 },
                 [&](const collection_dialog_kind::Delete& d) {
                   // Byte for byte: a name typed in other letter case does not delete.
                   if (typed != d.name.view()) {
                     dialog.error = fmt::format("Type {} to delete it.", d.name.view());
                     return;
                   }
                   const proto::ItemId id = d.collection;
                   close();
                   app::delete_collection(app, ctx, id);
                 },
             },
             dialog.kind);
}

void on_list(PassApp& app, ui::Context& ctx, ui::WindowState& window, const ListAction& action) {
  UnlockedView* view = app.active.view();
  if (!view) return;
  std::visit(base::Overloaded{
                 [&](const ListAction::ToggleFold& a) { view->toggle_folded(a.key); },
                 [&](const ListAction::NewCollection& a) {
                   view->modal = ModalScreen::collection_dialog(
                       new_dialog(collection_dialog_kind::Create{a.shared}));
                 },
                 [&](const ListAction::OpenCollectionMenu& a) {
                   const vault::CollectionEntry* collection = find_collection(*view, a.collection);
                   if (!collection) return;
                   // Without a recorded button the menu keeps the position 0, 0; with one, the
                   // same entries are opened again below it.
                   CollectionMenu menu = collection_menu(
                       *collection, view->shared_keyring.has_value(), app.active.label, 0, 0);
                   // Under the collection's menu button, when the list recorded it.
                   if (auto it = view->lookups.collection_menus.find(a.collection);
                       it != view->lookups.collection_menus.end())
                     menu.menu.open(std::vector(menu.menu.entries()),
                                    ui::MenuAnchor::below(it->second));
                   view->collection_menu = std::move(menu);
                 },
                 [&](const ListAction::ShowDepartedOnly& a) { view->departed_only = a.on; },
                 [&](const ListAction::ConfirmCollection&) {
                   confirm_collection(app, ctx, window, *view);
                 },
                 [&](const ListAction::MoveSelection& a) {
                   const std::vector<proto::ItemId> selection = view->selection;
                   app::confirm_share_logins(app, ctx, selection, a.target);
                 },
                 [&](const ListAction::DeleteSelection&) {
                   if (view->selection.empty()) return;
                   const auto shared = static_cast<std::size_t>(
                       std::ranges::count_if(view->logins, [&](const vault::LoginEntry& e) {
                         return e.shared &&
                                std::ranges::find(view->selection, e.id) != view->selection.end();
                       }));
                   app.confirm = confirm_delete_logins(view->selection, shared, app.active.label);
                 },
             },
             action.kind);
}

void on_setup(PassApp& app, ui::Context& ctx, const SetupRequest& request) {
  UnlockedView* view = app.active.view();
  if (!view) return;
  const bool open = view->modal && view->modal->kind == ModalScreen::Kind::BrowserSetup;
  // Only Open may start the setup. A request that arrives after its screen was closed is dropped,
  // so past the next line `view->modal` is set.
  if (request.kind != SetupRequest::Kind::Open && !open) return;
  if (request.kind == SetupRequest::Kind::Open) view->modal = ModalScreen::browser_setup();
  const BrowserAvailability browser = std::visit(
      base::Overloaded{
          [](const install::BrowserInstall& b) -> BrowserAvailability { return b; },
          [](const std::string& why) -> BrowserAvailability { return std::unexpected(why); },
      },
      app.browser_install);
  ui::desktop::Clipboard* board = app::clipboard(app);
  if (request.kind == SetupRequest::Kind::Copy && !board) {
    // The notice names why there is no clipboard, which the toolkit's errors cannot carry.
    app::show_notice(app, ctx, ui::NoticeKind::Error,
                     fmt::format("Could not copy: {}", app::clipboard_missing(app)));
    return;
  }
  // The other requests go on without a clipboard: the action gets the error in its place and can
  // decide for itself.
  ui::desktop::ClipboardResult<ui::desktop::Clipboard*> clipboard = board;
  if (!board)
    clipboard =
        std::unexpected(ui::desktop::ClipboardError{ui::desktop::ClipboardError::NoClipboard{}});
  auto notice = browser_setup_action(view->modal->setup, request, browser, clipboard);
  // An emptied setup means that it is over, and the modal closes with it. The notice is held apart
  // from it and can still be shown.
  if (!view->modal->setup) view->modal.reset();
  if (notice)
    app::show_notice(app, ctx, notice->error ? ui::NoticeKind::Error : ui::NoticeKind::Success,
                     notice->text);
}

// ---- periodic work

bool every_slot(PassApp& app, const std::function<bool(PassApp&)>& step) {
  bool changed = false;
  // The step is called before the `||`, so a change in one slot does not keep the others from
  // being stepped.
  for (std::uint64_t index : servers::indexes(app))
    servers::with_slot(app, index, [&](PassApp& a) { changed = step(a) || changed; });
  return changed;
}

}  // namespace

namespace app {

std::vector<PassCommand> collect_commands(std::span<const PassCommand> shortcuts,
                                          std::span<const ui::PaletteEvent> palette,
                                          std::span<const std::uint32_t> menu, bool unlocked) {
  // Keeps the order shortcuts, palette, menu, and keeps duplicates, so a command given twice runs
  // twice. A palette or menu id at or above kPassCommands is dropped, since the cast would make a
  // value the switch in run_commands does not know.
  std::vector<PassCommand> out(shortcuts.begin(), shortcuts.end());
  // The palette also reports typing and highlighting, which only ask for a redraw.
  for (const ui::PaletteEvent& e : palette)
    if (e.kind == ui::PaletteEvent::Kind::Picked && e.action < kPassCommands)
      out.push_back(static_cast<PassCommand>(e.action));
  if (unlocked)
    for (std::uint32_t id : menu)
      if (id < kPassCommands) out.push_back(static_cast<PassCommand>(id));
  return out;
}

// Sends an action to the function that carries it out. The visit picks the branch by type, so a
// new kind of action without a branch here does not compile.
void handle_action(PassApp& app, ui::Context& ctx, ui::WindowState& window,
                   const PassAction& action) {
  std::visit(
      base::Overloaded{
          [&](const PassAction::CreateVault&) { submit_create(app, ctx, window); },
          [&](const PassAction::Unlock&) { submit_unlock(app, ctx, window); },
          [&](const PassAction::TryAgain&) {
            (void)servers::send_command(app, VaultCommand::SyncNow{});
          },
          [&](const PassAction::Open& a) { open::login_action(app, ctx, window, a.action); },
          [&](const PassAction::Modal& a) { modal::save_settings(app, ctx, window, a.action); },
          [&](const PassAction::Import& a) { run_import(app, ctx, window, a.action); },
          [&](const PassAction::Setup& a) { on_setup(app, ctx, a.request); },
          [&](const PassAction::Settings& a) {
            settings::settings_action(app, ctx, window, a.action);
          },
          [&](const PassAction::List& a) { on_list(app, ctx, window, a.action); },
          [&](const PassAction::SelectVault& a) { servers::select(app, a.index); },
      },
      action.kind);
}

}  // namespace app

bool pass_update(PassApp& app, ui::Context& ctx, ui::WindowState& window,
                 std::span<const ui::Event> events) {
  bool changed = false;
  // Typing in the window holds off the idle lock.
  if (auto input = window.last_input())
    if (!app.last_input_elsewhere || *app.last_input_elsewhere < *input)
      app.last_input_elsewhere = input;

  // The steps stand left of the `||`: on the right they would be skipped as soon as something had
  // changed, and their events would be lost.
  changed = !app.toasts.events(window, events, ctx.now()).empty() || changed;
  changed = close_dialog_answers(app, ctx, window, events) || changed;
  changed = login_dialog_answers(app, ctx, window, events) || changed;
  changed = confirm_answers(app, ctx, window, events) || changed;
  changed = pairing_answers(app, ctx, window, events) || changed;
  changed = run_commands(app, ctx, window, events) || changed;
  changed = lock_form(app, ctx, window, events) || changed;
  changed = unlocked_page(app, ctx, window, events) || changed;

  // Bound actions run after the page has handled the same events, so they see its selection and
  // search text as just changed.
  std::vector<PassAction> bound = app::route_ui_events(app, window, events);
  changed = apply(app, ctx, window, bound) || changed;

  // Worker events are taken for the slots in the background too, not just the one on screen.
  changed = every_slot(app, [&](PassApp& a) { return servers::worker_events(a, ctx); }) || changed;

  changed = answer_request(app, ctx) || changed;
  changed = passkey::expire_request(app, ctx) || changed;
  changed = browser::pairing_timeout(app, ctx) || changed;

  // check_copied_secret's result is not used, so a secret that was there before and is gone after
  // is what shows a change.
  const bool had_secret = app.copied_secret.has_value();
  app::check_copied_secret(app, ctx);
  changed = (had_secret && !app.copied_secret) || changed;

  // Comes after the input time was taken at the top, so typing in this pass counts before a vault
  // is locked for idleness.
  changed = app::check_idle_locks(app, ctx) || changed;
  // Refreshes the actions once the changes of this pass are in; the enabled check in run_commands
  // reads the result in the next pass.
  app::update_actions(app);
  // The passkey window shows the vaults' states too.
  if (changed && app.passkey_window) ctx.request_redraw(app.passkey_window->window);
  return changed;
}

}  // namespace tovarn::pass
