/*
 * Shows the opened login of the active vault and carries out what its buttons ask for.
 * login_detail_view looks up the entry that view.opened names and pane draws it row by row,
 * binding each button to an OpenAction; login_action takes these and runs the matching helper. The
 * helpers look the entry up again instead of keeping a pointer, since the list can change between
 * drawing and click. Deleting only notes the target in the view and opens a question in
 * app.login_dialog. The code row also asks for the next frame, so that its countdown moves on.
 */
#include "tovarn/pass/login_detail.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "tovarn/base/error.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/pass/browser.hpp"
#include "tovarn/pass/changes.hpp"
#include "tovarn/pass/collection_dialogs.hpp"
#include "tovarn/pass/copy.hpp"
#include "tovarn/pass/login_editor.hpp"
#include "tovarn/pass/tiles.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/update.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/ui/kit/widgets.hpp"
#include "tovarn/vault/totp.hpp"

namespace tovarn::pass {
namespace {

using ui::Paint;
using ui::Role;
using ui::Style;
using ui::TextStyle;
using ui::WidgetId;

// The same dots stand for every password, so they do not give away its length.
constexpr std::string_view kHiddenPassword = "••••••••••";
constexpr std::string_view kChangedMeanwhile =
    "This login changed on another device meanwhile; try again after the sync.";

std::string outline(std::string_view shapes) {
  // The shapes are drawn in a box of 24 by 24, so their coordinates have to fit in it.
  // currentColor leaves the color to whoever draws the icon, which lets one icon serve in several
  // colors.
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 "
         "24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" "
         "stroke-linejoin=\"round\">" +
         std::string(shapes) + "</svg>";
}

const ui::Icon& eye_icon() {
  // Built at the first call and kept, so redraws do not put the SVG together again.
  static const ui::Icon i =
      ui::Icon::svg(outline("<path d=\"M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z\"/>"
                            "<circle cx=\"12\" cy=\"12\" r=\"3\"/>"));
  return i;
}

const ui::Icon& trash_icon() {
  static const ui::Icon i =
      ui::Icon::svg(outline("<path d=\"M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3\"/>"));
  return i;
}

void bind_click(PassApp& app, WidgetId id, OpenAction action) {
  app::widget_events_entry(app, id,
                           ui::Binding<PassAction>::click(PassAction::Open{std::move(action)}));
}

const vault::LoginEntry* opened_entry(const UnlockedView& view) {
  if (!view.opened) return nullptr;
  // The result points into view.logins and is good only until that list changes, so it must not be
  // used after a reload. Null also covers an opened id whose login is no longer in the list, for
  // instance after it was deleted on another device.
  auto it = std::ranges::find_if(view.logins,
                                 [&](const vault::LoginEntry& e) { return e.id == *view.opened; });
  return it == view.logins.end() ? nullptr : &*it;
}

// The copy button of one of the window's copy commands: its icon and label.
void copy_button(PassApp& app, ui::Builder& b, WidgetId row, PassCommand command, CopyField field) {
  // Icon and label come from the window's own action, so the button and the command look alike. If
  // the window has no such action, the row simply gets no button.
  const ui::Action* action = app.actions->find(static_cast<std::uint32_t>(command));
  if (action == nullptr) return;
  // The field's number tells the copy buttons of the username, the password and the code apart.
  b.key(ui::Key("copy", static_cast<std::uint64_t>(field)));
  bind_click(app, ui::square_icon_button(b, row, action->icon, action->label),
             OpenAction::Copy{field});
}

WidgetId value_row(ui::Builder& b, WidgetId parent, std::string_view label) {
  WidgetId row = open::field_row(b, parent, label, 0);
  return b.row(row, Style{}.spacing(6).align_items(ui::Align::Center).grow_by(1));
}

void none_text(ui::Builder& b, WidgetId row) {
  b.text(row, "none", TextStyle{}.role(Role::Muted));
}

// The code, the seconds left and the copy button; asks for a frame at the next whole second.
void code_row(PassApp& app, UnlockedView& view, ui::Builder& b, WidgetId parent,
              const vault::Login& login) {
  WidgetId row = value_row(b, parent, "2FA code");
  auto params = vault::TotpParams::parse(login.totp.view());
  // A key that cannot be used shows its error in place of the code. Returning here also skips the
  // wake-up below, as there is nothing to count down.
  if (!params) {
    b.text(row, text::capitalize_first(base::error_chain(params.error())),
           TextStyle{}.role(Role::Error).wrapped());
    return;
  }
  // A clock set before 1970 counts as 0; a negative value would become a huge number in the
  // unsigned cast below.
  const std::int64_t now_ms = std::max<std::int64_t>(app.clock(), 0);
  const auto seconds = static_cast<std::uint64_t>(now_ms / 1000);
  {
    // The braces end the life of the code string as soon as the builder has been given the text.
    // The split copy is a temporary that lasts just until the text call is done.
    base::SecretString code = vault::totp::code(*params, seconds);
    b.key("code").text(row, open::split_code(code.view()).view(),
                       TextStyle{}.sized(18).bold().monospace());
  }
  // With a period of 30 and 95 seconds on the clock, 95 % 30 is 5 and 25 seconds are left. At the
  // change itself the result is the full 30, so it never shows 0.
  const std::uint64_t left = params->period() - seconds % params->period();
  b.key("countdown")
      .text(row, fmt::format("{} s", left),
            TextStyle{}.role(left < 6 ? Role::Warning : Role::Muted));
  copy_button(app, b, row, PassCommand::CopyCode, CopyField::Code);

  // At 12,340 ms the delay is 660 ms and the next frame is due at 13,000. On a full second the
  // delay is 1000 and not 0, so the next frame always lies ahead.
  const std::int64_t delay = 1000 - now_ms % 1000;
  const std::int64_t next = now_ms + delay;
  // Several redraws within the same second work out the same value and ask for one frame only.
  // check_idle_lock removes the mark once its time has come and reports a redraw, which brings the
  // code row back here.
  if (view.wake_up_ms != next) {
    view.wake_up_ms = next;
    b.wake_at(b.now() + std::chrono::milliseconds(delay));
  }
}

void passkey_rows(PassApp& app, ui::Builder& b, WidgetId parent, const vault::Login& login,
                  std::int64_t now_ms) {
  if (login.passkeys.empty()) return;
  WidgetId column = b.column(open::field_row(b, parent, "Passkeys", 0), Style{}.spacing(6));
  for (std::size_t i = 0; i < login.passkeys.size(); ++i) {
    const vault::Passkey& key = login.passkeys[i];
    WidgetId row =
        b.key(ui::Key("passkey", i)).row(column, Style{}.spacing(6).align_items(ui::Align::Center));
    WidgetId lines = b.column(row, Style{}.grow_by(1));
    // The user name comes first, then the display name. If both are empty, a fixed text keeps the
    // line from being blank.
    std::string_view name = !key.user_name.empty()      ? key.user_name.view()
                            : !key.display_name.empty() ? key.display_name.view()
                                                        : std::string_view("no user name");
    b.text(lines, name);
    // A creation time of 0 means that none is known; counted as a real time, it would show the
    // passkey as made in 1970.
    b.text(lines,
           key.created == 0
               ? key.rp_id
               : fmt::format("{}, made {}", key.rp_id,
                             ui::time_ago(key.created, static_cast<std::uint64_t>(now_ms))),
           TextStyle{}.role(Role::Muted));
    // The button carries the credential id and not the position in the list, so a click after the
    // list has changed cannot pick a different passkey.
    bind_click(app, ui::square_icon_button(b, row, trash_icon(), "Delete passkey"),
               OpenAction::DeletePasskey{key.credential_id});
  }
}

void pane(PassApp& app, UnlockedView& view, ui::Builder& b, WidgetId root,
          const vault::LoginEntry& entry) {
  const vault::Login& login = entry.login;
  const std::int64_t now_ms = std::max<std::int64_t>(app.clock(), 0);

  WidgetId header = b.row(root, Style{}.spacing(10).align_items(ui::Align::Center));
  const vault::LoginIcon* icon = login.icon ? &*login.icon : nullptr;
  const std::optional<ui::RgbaImage> site_icon =
      app.icons.icon_of(app.shell.device.settings.site_icons, login);
  open::letter_tile(b, header, login.title.view(), icon, 36, site_icon ? &*site_icon : nullptr);
  b.text(header, login.title.empty() ? std::string_view("Untitled") : login.title.view(),
         TextStyle{}.sized(22).bold().wrapped());

  WidgetId user = value_row(b, root, "Username");
  if (login.username.empty()) {
    none_text(b, user);
  } else {
    b.key("username").text(user, login.username.view());
    copy_button(app, b, user, PassCommand::CopyUsername, CopyField::Username);
  }

  WidgetId password = value_row(b, root, "Password");
  // An empty password shows "none" and gets neither a reveal nor a copy button, since there would
  // be nothing to show or copy.
  if (login.password.empty()) {
    none_text(b, password);
  } else {
    b.key("password")
        .text(password, view.password_shown ? login.password.view() : kHiddenPassword,
              TextStyle{}.monospace());
    b.key("reveal");
    bind_click(app,
               ui::square_icon_button(b, password, eye_icon(),
                                      view.password_shown ? "Hide password" : "Show password"),
               OpenAction::ToggleReveal{});
    copy_button(app, b, password, PassCommand::CopyPassword, CopyField::Password);
  }

  if (!login.totp.empty()) code_row(app, view, b, root, login);
  passkey_rows(app, b, root, login, now_ms);

  if (!login.websites.empty()) {
    WidgetId sites = b.column(open::field_row(b, root, "Websites", 0), Style{}.spacing(2));
    for (const base::SecretString& site : login.websites) b.text(sites, site.view());
  }

  // Offered only if the login has no key of its own, because moving one in would overwrite it.
  // move_key_to_field tests both conditions again at the click.
  const bool offer_key = login.totp.empty() && imported_fields_view(login.notes.view());
  if (!login.notes.empty()) {
    WidgetId notes = b.column(open::field_row(b, root, "Notes", 0), Style{}.spacing(6));
    b.text(notes, login.notes.view(), TextStyle{}.wrapped());
    if (offer_key)
      bind_click(app,
                 b.button(notes, "Move the one-time code key to its own field", {},
                          Style{}.align_self(ui::Align::Start)),
                 OpenAction::MoveKeyToField{});
  }

  if (!login.tags.empty()) {
    WidgetId chips = b.row(open::field_row(b, root, "Tags", 0), Style{}.spacing(4));
    for (const base::SecretString& tag : login.tags) {
      b.key(ui::Key("tag", tag.view()));
      WidgetId chip = b.button(chips, fmt::format("#{}", tag.view()),
                               {.look = ui::ButtonLook::Flat}, Style{}.rounded(10));
      // The action owns a copy of the tag, as it has to outlast this drawing and the entry it was
      // read from.
      bind_click(app, chip, OpenAction::SearchTag{std::string(tag.view())});
    }
  }

  b.text(root, edited_line(view, entry, static_cast<std::uint64_t>(now_ms)),
         TextStyle{}.role(Role::Muted));

  // Only a shared login can have been seen by people who have since left, so the question is not
  // asked for one's own.
  if (entry.shared) {
    const std::vector<std::string> knew = open::former_members_who_knew(view, entry);
    if (!knew.empty())
      ui::banner(b, root, ui::BannerKind::Warning, ui::banner_icon(ui::BannerKind::Warning),
                 fmt::format("{} knew this password before leaving the server. Change it.",
                             join_and(knew, knew.size())));
  }

  WidgetId buttons = b.row(root, Style{}.spacing(8).align_items(ui::Align::Center));
  bind_click(app, b.key("edit").button(buttons, "Edit"), OpenAction::EditLogin{});
  b.key("delete");
  bind_click(app,
             ui::icon_button(b, buttons, trash_icon(), "Delete login", b.theme().color(Role::Error),
                             Style{}.pad(ui::Edges::xy(10, 5))),
             OpenAction::DeleteLogin{});
}

// ---- actions

void show_outcome(PassApp& app, ui::Context& ctx, const CopyOutcome& outcome) {
  // An outcome that is neither copied nor failed shows no notice.
  if (const auto* copied = outcome.get_if<CopyOutcome::Copied>())
    app::show_notice(app, ctx, ui::NoticeKind::Plain, copied->message);
  else if (const auto* failed = outcome.get_if<CopyOutcome::Failed>())
    app::show_notice(app, ctx, ui::NoticeKind::Error, failed->text);
}

void open_editor(UnlockedView& view, const vault::LoginEntry* edited, vault::Login record,
                 const Place& place) {
  // Each opening gets a new number, so two editors opened one after the other on the same login
  // can be told apart.
  view.editor_count += 1;
  // With edited null the editor is for a new login. Otherwise it keeps its own copy of the entry,
  // which stays whole when view.logins is filled again during editing.
  view.editor = LoginEditor::open(
      editor_fields_view(edited ? std::optional(edited->id) : std::nullopt, std::move(record),
                         view.editor_count, open::tag_suggestions(view), vault_kind_choice(view),
                         place),
      edited ? std::optional(*edited) : std::nullopt);
}

void edit_opened(UnlockedView& view) {
  // Cleared before anything else, so that a save still waiting for an answer in an earlier editor
  // does not carry over to this one.
  view.save_after_confirm = false;
  const vault::LoginEntry* entry = opened_entry(view);
  if (entry == nullptr) return;
  Place place{.keyring = static_cast<std::uint8_t>(entry->shared ? 1 : 0)};
  if (entry->login.collection) {
    // The login may still name a collection that is gone; the editor then opens without one. The
    // shared flag has to match too, so a collection with the same id on the other side does not
    // count.
    const bool exists = std::ranges::any_of(view.collections, [&](const auto& c) {
      return c.id == *entry->login.collection && c.shared == entry->shared;
    });
    if (exists) {
      place.has_collection = true;
      place.collection = *entry->login.collection;
    }
  }
  open_editor(view, entry, entry->login, place);
}

void new_login(UnlockedView& view) {
  view.set_selection({});
  view.move_to.reset();
  view.save_after_confirm = false;
  open_editor(view, nullptr, vault::Login{}, Place{});
}

void delete_login(PassApp& app) {
  UnlockedView* view = app.active.view();
  // delete_passkey sets this along with login_to_delete. Left over from a passkey question that
  // was cancelled, it would make this deletion look like one of a passkey.
  if (view != nullptr) view->passkey_to_remove.reset();
  const vault::LoginEntry* entry = view != nullptr ? opened_entry(*view) : nullptr;
  if (entry == nullptr) return;
  // Confirming deletes this login, even when another one is opened by then.
  view->login_to_delete = LoginRef{entry->id, entry->shared};
  std::string text = entry->shared ? fmt::format("It is deleted for everyone on {}.",
                                                 server_name_or_default(app.active.label))
                                   : std::string("It is deleted on all your devices.");
  app.login_dialog.emplace("Delete this login?", std::move(text),
                           std::vector<std::string>{"Cancel", "Delete"}, 0);
}

void delete_passkey(PassApp& app, UnlockedView& view, const wire::Bytes& credential_id) {
  const vault::LoginEntry* entry = opened_entry(view);
  if (entry == nullptr) return;
  auto key = std::ranges::find_if(entry->login.passkeys, [&](const vault::Passkey& p) {
    return p.credential_id == credential_id;
  });
  // If the passkey has gone since the button was drawn, no question is asked and the view's notes
  // stay as they were.
  if (key == entry->login.passkeys.end()) return;
  // The two belong together: this one names the passkey, the next one the login that holds it.
  view.passkey_to_remove = credential_id;
  view.login_to_delete = LoginRef{entry->id, entry->shared};
  std::string_view name =
      !key->user_name.empty() ? key->user_name.view() : key->display_name.view();
  std::string text =
      name.empty() ? fmt::format(
                         "You can no longer sign in to {} with it, on any of your devices. Remove "
                         "it in the site's settings too.",
                         key->rp_id)
                   : fmt::format(
                         "You can no longer sign in to {} as {} with it, on any of your devices. "
                         "Remove it in the site's settings too.",
                         key->rp_id, name);
  app.login_dialog.emplace("Delete this passkey?", std::move(text),
                           std::vector<std::string>{"Cancel", "Delete"}, 0);
}

void move_key_to_field(PassApp& app, ui::Context& ctx, UnlockedView& view) {
  const vault::LoginEntry* entry = opened_entry(view);
  // Checked again, as the login may have been given a key since the button was drawn, and that key
  // must not be overwritten.
  if (entry == nullptr || !entry->login.totp.empty()) return;
  auto found = imported_fields_view(entry->login.notes.view());
  if (!found) return;
  // Changes a copy, because update_login also needs the entry as it was. Key and notes change in
  // one save, so the key is neither lost nor kept in both places if saving fails.
  vault::Login changed = entry->login;
  changed.totp = std::move(found->key);
  changed.notes = std::move(found->notes);
  auto saved = open::update_login(view, app.active.store, *entry, std::move(changed));
  if (!saved)
    return app::report_error(app, ctx, "Could not change the login", to_string(saved.error()));
  // The notice does not end the function: the reload and the sync below fetch the other device's
  // state, on which the user can try again. After the reload, entry must no longer be used.
  if (std::holds_alternative<sync::UpdateOutcome::Changed>(saved->kind))
    app::show_notice(app, ctx, ui::NoticeKind::Warning, std::string(kChangedMeanwhile));
  servers::reload(app, ctx);
  (void)servers::send_command(app, VaultCommand::SyncNow{});
}

void save_offer_to(PassApp& app, std::uint64_t target) {
  UnlockedView* view = app.active.view();
  if (view == nullptr || view->save_offers.empty()) return;
  const std::vector<std::uint64_t> known = servers::indexes(app);
  // The server may have been removed since the offer was drawn, so the index is checked before
  // servers::slot is asked for it.
  if (std::ranges::find(known, target) == known.end()) return;
  // The active vault is reached through app.active and the others through their slots.
  ServerVault& to = target == app.active.index ? app.active : servers::slot(app, target);
  UnlockedView* into = to.view();
  // A locked target has no view. Leaving before the offer is taken from its queue keeps it where
  // it is, so the user can answer it later.
  if (into == nullptr) return;
  SaveOffer offer = std::move(view->save_offers.front());
  view->save_offers.pop_front();
  // An older offer for the same site and username gives way to this one, so the target does not
  // ask twice about one login. This also works if the target is the active vault, as the offer has
  // left the queue by then.
  std::erase_if(into->save_offers, [&](const SaveOffer& o) {
    return o.site == offer.site && o.username == offer.username;
  });
  // Put at the front, which is where offers are taken from, so it is the next one up after the
  // switch below.
  into->save_offers.push_front(std::move(offer));
  servers::select(app, target);
}

}  // namespace

namespace open {

base::SecretString split_code(std::string_view code) {
  // The first part gets the extra digit if the count is odd: six digits split 3 and 3, seven split
  // 4 and 3, eight split 4 and 4.
  const std::size_t first = code.size() - code.size() / 2;
  base::SecretString out(code.substr(0, first));
  out.append(" ");
  out.append(code.substr(first));
  return out;
}

void login_action(PassApp& app, ui::Context& ctx, ui::WindowState& window,
                  const OpenAction& action) {
  // Saving and the browser's offers check the vault's state themselves; deleting opens nothing
  // without an opened login.
  if (action.is<OpenAction::DeleteLogin>()) return delete_login(app);
  UnlockedView* view = app.active.view();
  if (view == nullptr) return;
  std::visit(
      base::Overloaded{
          [&](const OpenAction::SearchTag& a) {
            // The query and the search field are two separate places; setting just one would leave
            // the field showing something other than what is searched for.
            view->query = fmt::format("#{}", a.tag);
            view->search.set_text(window, view->query);
          },
          [&](const OpenAction::NewLogin&) { new_login(*view); },
          [&](const OpenAction::EditLogin&) { edit_opened(*view); },
          [&](const OpenAction::SaveLogin&) { save_login(app, ctx, window); },
          [&](const OpenAction::CancelEdit&) { view->editor.reset(); },
          [](const OpenAction::DeleteLogin&) {},
          [&](const OpenAction::DeletePasskey& a) { delete_passkey(app, *view, a.credential_id); },
          [&](const OpenAction::ToggleReveal&) { view->password_shown = !view->password_shown; },
          [&](const OpenAction::Copy& a) {
            if (view->opened) show_outcome(app, ctx, copy_field(app, ctx, *view->opened, a.field));
          },
          [&](const OpenAction::MoveKeyToField&) { move_key_to_field(app, ctx, *view); },
          [&](const OpenAction::AnswerSaveOffer& a) {
            browser::save_offered_login(app, ctx, a.keep);
          },
          [&](const OpenAction::SaveOfferTo& a) { save_offer_to(app, a.vault); },
          [&](const OpenAction::LetterOnly& a) {
            // The editor may have been closed before the action arrives, and then there is nothing
            // to set.
            if (view->editor) view->editor->fields.letter_only = a.on;
          },
      },
      action.kind);
}

}  // namespace open

std::optional<ui::WidgetId> login_detail_view(PassApp& app, ui::Builder& b, ui::WidgetId parent) {
  UnlockedView* view = app.active.view();
  if (view == nullptr) return std::nullopt;
  const vault::LoginEntry* entry = opened_entry(*view);
  // Both early returns come before anything is built, so on nullopt the parent is untouched and
  // the caller can fill the space with something else.
  if (entry == nullptr) return std::nullopt;
  WidgetId root = b.key("opened-login").column(parent, Style{}.spacing(12).pad(16).grow_by(1));
  pane(app, *view, b, root, *entry);
  return root;
}

}  // namespace tovarn::pass
