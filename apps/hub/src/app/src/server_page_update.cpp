// One batch of the page's events: the toasts, the answers to its questions, the actions its
// widgets stand for, the Enter key in its fields, then the worker's replies.

#include <fmt/format.h>

#include "tovarn/base/error.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/hub/server_page.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::hub {

namespace {

using Action = ServerPageAction;

// A field's text without white space at either end; empty for a field the last frame lacked.
std::string field_text(const ui::WindowState& state, ui::WidgetId field) {
  // The view sets a field's id to {} when it does not draw its card, so an invalid id is normal
  // here and must not reach the state.
  if (!field.valid() || !state.exists(field)) return {};
  return std::string(text::trim(state.text(field)));
}

// The first answer of the batch to a dialog drawn in the last frame.
std::optional<ui::DialogAnswer> first_answer(ui::MessageDialog& dialog,
                                             const ui::WindowState& state,
                                             std::span<const ui::Event> events) {
  auto answers = dialog.answers(state, events);
  if (answers.empty()) return std::nullopt;
  return answers.front();
}

// Buttons count from zero and each dialog of the page lists "Cancel" first, so 1 is "Forget",
// "Revoke" or "Delete". Any other answer counts as a refusal. A dialog with its buttons in another
// order would break this.
bool confirms(const ui::DialogAnswer& answer) {
  return answer == ui::DialogAnswer::button(1);
}

bool enter_on(std::span<const ui::Event> events, ui::WidgetId field) {
  // A card that is not drawn leaves its field id empty. Without this check, an event with an empty
  // id would match it.
  if (!field.valid()) return false;
  return std::any_of(events.begin(), events.end(), [&](const ui::Event& e) {
    return e.widget == field && e.kind == ui::EventKind::KeyPressed &&
           e.key() == ui::KeyCode::Enter;
  });
}

}  // namespace

// Runs one batch of events and returns whether the page has to be drawn again. User input goes
// first and the worker's replies last, so a reply sees the requests and flags this batch has set.
bool ServerPage::update(ui::WindowContext& ui, std::span<const ui::Event> events) {
  bool changed = !toasts.events(ui.state, events, ui.loop.now()).empty();
  changed |= answer_dialogs(ui, events);

  for (const Action& action : actions.resolve(ui.state, events)) {
    carry_out(ui, action);
    changed = true;
  }

  // Enter in a field does what the button beside it does, through the same method, so the checks
  // are the same.
  if (enter_on(events, address_field)) {
    connect(ui);
    changed = true;
  }
  if (enter_on(events, invite_field) || enter_on(events, device_name_field)) {
    join(ui);
    changed = true;
  }
  if (enter_on(events, new_user_field)) {
    // Enter adds a plain member; making an admin takes a click on the button for it.
    add_user(ui, false);
    changed = true;
  }

  // The result can be ignored: apply_kept_replies reports a change itself, and also does so for
  // replies that an earlier call of take_replies left waiting.
  take_replies();
  changed |= apply_kept_replies(ui);
  return changed;
}

void ServerPage::update_window(ui::WindowContext& ui, std::span<const ui::Event> events) {
  if (update(ui, events)) ui.redraw();
}

// Any answer closes its dialog and counts as a change, but only a confirmation acts. Each dialog
// is looked at on its own, so one batch may answer several.
bool ServerPage::answer_dialogs(ui::WindowContext& ui, std::span<const ui::Event> events) {
  bool changed = false;
  if (forget_key_dialog) {
    if (auto answer = first_answer(*forget_key_dialog, ui.state, events)) {
      // The answer is a copy, so it can still be read after the dialog is gone.
      forget_key_dialog.reset();
      changed = true;
      if (confirms(*answer)) {
        // The stored pin goes first and the one in memory only if that worked, so the two agree.
        // The new Connect then runs without a pin.
        if (auto unpinned = dirs.unpin(); !unpinned) {
          toast(ui::BannerKind::Error, base::error_chain(unpinned.error()), ui.loop.now());
        } else {
          pinned_key.reset();
          if (!address.empty()) send(ConnectionRequest::Connect{address});
        }
      }
    }
  }
  if (revoke_dialog) {
    if (auto answer = first_answer(revoke_dialog->first, ui.state, events)) {
      // The target lives in the same optional as the dialog and must be moved out before the reset
      // destroys both.
      RevokeTarget target = std::move(revoke_dialog->second);
      revoke_dialog.reset();
      changed = true;
      if (confirms(*answer)) {
        // A target with a user came from the users card and goes out as an admin's action on that
        // user; one without is a device of one's own.
        if (target.user)
          send(ConnectionRequest::Users{UserAction::RevokeDevice{*target.user, target.device}});
        else
          send(ConnectionRequest::Revoke{target.device});
      }
    }
  }
  if (forget_data_dialog) {
    if (auto answer = first_answer(*forget_data_dialog, ui.state, events)) {
      forget_data_dialog.reset();
      changed = true;
      // This only records the wish; nothing is deleted here, and report_wipe takes the result
      // later. Cancelling sets it to false.
      forget_requested = confirms(*answer);
    }
  }
  return changed;
}

// Does what one widget stands for. Actions whose names begin with Ask only open a question; the
// request goes out after the answer, in answer_dialogs or, for removing a user, in the Remove case
// below.
void ServerPage::carry_out(ui::WindowContext& ui, const ServerPageAction& action) {
  std::visit(
      base::Overloaded{
          [&](const Action::CopyKey&) { copy(ui, proto::to_string(device_key), "Copied the key"); },
          [&](const Action::CopyCommand&) {
            copy(ui, allow_command(device_key, default_device_name), "Copied the command");
          },
          [&](const Action::Connect&) { connect(ui); },
          [&](const Action::AskForgetKey&) {
            forget_key_dialog =
                confirm_dialog("Forget the server's key?",
                               "The next connection trusts whatever key the server presents. "
                               "Only do this after reinstalling the server.",
                               {"Cancel", "Forget"});
          },
          [&](const Action::Join&) { join(ui); },
          [&](const Action::Invite&) {
            // The old code goes at once, so the card does not show it as the new one. Until the
            // reply comes, CopyInvite finds nothing to copy.
            own_invite.reset();
            send(ConnectionRequest::Invite{});
          },
          [&](const Action::CopyInvite&) {
            if (own_invite) copy(ui, *own_invite, "Copied the invite code");
          },
          [&](const Action::AskRevoke& a) {
            // Another user's device reads "anna/laptop", one's own just "laptop".
            std::string what = a.user ? fmt::format("{}/{}", *a.user, a.device) : a.device;
            revoke_dialog.emplace(
                ui::MessageDialog(fmt::format("Revoke \"{}\"?", what),
                                  "It can no longer sync with the server. What it holds stays on "
                                  "it; to use it again, it needs a new invite.",
                                  {"Cancel", "Revoke"}, 0),
                RevokeTarget{a.device, a.user});
          },
          [&](const Action::AskForgetData&) {
            forget_data_dialog.emplace(
                fmt::format("Delete {}'s data from this device?", server_label()),
                "Its logins, notes and clips on this device are deleted now, and the vault locks. "
                "The server keeps its own copy: with a new invite, this device gets them back.",
                std::vector<std::string>{"Cancel", "Delete"}, 0);
          },
          [&](const Action::AddUser& a) { add_user(ui, a.admin); },
          [&](const Action::ShowDevices& a) {
            // A click on the user already shown closes the details, a click on another one
            // switches to them.
            if (shown_user == a.user)
              shown_user.reset();
            else
              shown_user = a.user;
            // The question about removal belonged to the details shown before, so it must not stay
            // open.
            removing_user.reset();
            // Sent with an empty shown_user too, so the worker also learns that no user is shown
            // any more.
            send(ConnectionRequest::ShowDevicesOf{shown_user});
          },
          [&](const Action::InviteFor& a) {
            send(ConnectionRequest::Users{UserAction::InviteFor{a.user}});
          },
          [&](const Action::SetRole& a) {
            send(ConnectionRequest::Users{UserAction::SetRole{a.user, a.admin}});
          },
          [&](const Action::SetEnabled& a) {
            // Despite the action's name, the flag is the wanted disabled state: true disables the
            // user, false enables them. users_card passes it in the same sense.
            send(ConnectionRequest::Users{UserAction::SetEnabled{a.user, a.disabled}});
          },
          [&](const Action::Rename& a) {
            std::string name = field_text(ui.state, rename_field);
            // The field starts out with the current name, so a click without an edit ends here and
            // not at the worker.
            if (name.empty() || name == a.user) {
              toast(ui::BannerKind::Error, "Enter the user's new name first", ui.loop.now());
              return;
            }
            // The details follow the new name at once, so they open again when a status lists the
            // user under it. The copy must come before the name is moved into the request below.
            shown_user = name;
            send(ConnectionRequest::Users{UserAction::RenameUser{a.user, std::move(name)}});
          },
          [&](const Action::AskRemove& a) { removing_user = a.user; },
          [&](const Action::CancelRemove&) { removing_user.reset(); },
          [&](const Action::Remove& a) {
            // The typed name must match exactly, upper and lower case included; only white space
            // at the ends is ignored.
            if (field_text(ui.state, remove_confirm_field) != a.user) {
              toast(ui::BannerKind::Error, fmt::format("Type {} to remove them", a.user),
                    ui.loop.now());
              return;
            }
            removing_user.reset();
            shown_user.reset();
            // The name comes from the action and not from removing_user or shown_user, which were
            // just cleared.
            send(ConnectionRequest::Users{UserAction::RemoveUser{a.user}});
          },
          [&](const Action::CopyUserInvite&) {
            if (user_invite) copy(ui, user_invite->second, "Copied the invite code");
          },
      },
      action.kind);
}

// The slot holds either a clipboard or the text of why there is none. Whatever happens, the user
// gets one toast: the reason, the write error or the given success text.
void ServerPage::copy(ui::WindowContext& ui, std::string_view text, std::string_view success) {
  const ui::Instant now = ui.loop.now();
  if (auto* why = std::get_if<std::string>(&clipboard)) {
    toast(ui::BannerKind::Error, fmt::format("Could not copy: {}", *why), now);
    return;
  }
  ui::desktop::Clipboard* board = std::get<ui::desktop::Clipboard*>(clipboard);
  // The slot must hold a real clipboard whenever it holds no reason; a null pointer is a mistake
  // of the caller and not a state to show.
  base::expects(board != nullptr, "ServerPage::copy: a clipboard slot without a clipboard");
  if (auto wrote = board->write_text(text); !wrote)
    toast(ui::BannerKind::Error,
          fmt::format("Could not copy: {}", base::error_chain(wrote.error())), now);
  else
    toast(ui::BannerKind::Success, std::string(success), now);
}

// Keeps the typed address and asks the worker to connect. An empty field only sets the notice and
// leaves the old address and connection alone.
void ServerPage::connect(ui::WindowContext& ui) {
  std::string text = field_text(ui.state, address_field);
  if (text.empty()) {
    notice = "Enter the server's address, e.g. 192.168.1.10";
    return;
  }
  notice.reset();
  // Stored before the record changes, so if the write fails the page goes on with its old address.
  if (auto set = dirs.set_address(text); !set) {
    toast(ui::BannerKind::Error, base::error_chain(set.error()), ui.loop.now());
    return;
  }
  address = text;
  send(ConnectionRequest::Connect{std::move(text)});
}

// The checks run in the order code, form of the code, name, and the first that fails sets
// join_error. Nothing is sent until all of them pass.
void ServerPage::join(ui::WindowContext& ui) {
  std::string code = field_text(ui.state, invite_field);
  std::string name = field_text(ui.state, device_name_field);
  if (code.empty()) {
    join_error = "Paste the invite code first";
    return;
  }
  auto invite = proto::Invite::parse(code);
  // Wiped right after parsing, before the error return, so this copy goes on both paths. The field
  // keeps its text until Joined clears it, so a failed join can be tried again.
  base::wipe(std::span<char>(code));
  if (!invite) {
    join_error = text::capitalize_first(to_string(invite.error()));
    return;
  }
  if (name.empty()) {
    join_error = "Enter a name for this device";
    return;
  }
  join_error.reset();
  // While this is set, the join card stays visible with "Joining..." and a failure is shown there.
  joining = true;
  send(ConnectionRequest::Join{std::move(*invite), std::move(name)});
}

void ServerPage::add_user(ui::WindowContext& ui, bool admin) {
  std::string name = field_text(ui.state, new_user_field);
  if (name.empty()) {
    toast(ui::BannerKind::Error, "Enter the new user's name first", ui.loop.now());
    return;
  }
  // The code on show belongs to the user added before and must not be taken for the new one's. The
  // new code comes back as an Invited outcome with the user's name.
  user_invite.reset();
  send(ConnectionRequest::Users{UserAction::AddUser{std::move(name), admin}});
}

}  // namespace tovarn::hub
