/*
 * Draws the window for the request waiting in `app.passkey_request` and turns input into an
 * answer. With no vault open the body is an unlock form; otherwise it offers a sign-in or a new
 * passkey. Buttons and rows are bound to a PasskeyAction, which `passkey_update` gathers together
 * with password and key events and passes to `handle`. When signing or storing fails, a notice is
 * set and the request keeps waiting, so the user can try again or cancel.
 */
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/passkey_window.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/passkey/key.hpp"
#include "tovarn/passkey/webauthn.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/ui/kit/widgets.hpp"

namespace tovarn::pass {
namespace {

namespace key = tovarn::passkey::key;
namespace webauthn = tovarn::passkey::webauthn;
using agent::Response;
using ui::Paint;
using ui::Role;
using ui::Style;
using ui::TextStyle;

using Click = ui::Binding<PasskeyAction>;

TextStyle sized(float size, std::uint16_t weight = 400, Role role = Role::Text) {
  TextStyle s;
  s.size = size;
  s.weight = weight;
  s.color = Paint::of(role);
  s.wrap = true;
  return s;
}

bool any_unlocked(const PassApp& app) {
  return std::ranges::any_of(servers::vaults_in_order(app),
                             [](const ServerVault* v) { return v->unlocked(); });
}

bool has_visible(std::string_view text) {
  return !text::trim(text).empty();
}

std::string_view user_name_of(const PasskeyRequest& r) {
  if (const auto* c = r.kind.get_if<PasskeyRequestKind::Create>()) return c->user_name;
  return {};
}

// Empty for a create request. For a sign-in, an empty list means that the page named no ids, and
// `find_passkeys` then applies no filter.
std::span<const wire::Bytes> sign_in_ids(const PasskeyRequest& r) {
  if (const auto* g = r.kind.get_if<PasskeyRequestKind::Get>()) return g->allow;
  return {};
}

// Empty for a sign-in. The span points into the request, which has to stay alive while it is used.
std::span<const wire::Bytes> excluded_ids(const PasskeyRequest& r) {
  if (const auto* c = r.kind.get_if<PasskeyRequestKind::Create>()) return c->exclude;
  return {};
}

// ---- the view

void selectable_row(PassApp& app, ui::Builder& b, ui::WidgetId parent, const ui::Key& k,
                    bool chosen, std::string_view first, std::string_view second,
                    PasskeyAction action) {
  // Set just before the row it belongs to. Callers build it from a row number or vault index, so
  // that rows of one list differ.
  b.key(k);
  ui::WidgetId row = ui::list_row(b, parent, chosen, Style{}.pad(8));
  ui::WidgetId lines = b.column(row, Style{}.spacing(2));
  b.text(lines, first, sized(0, 600));
  if (!second.empty()) b.text(lines, second, sized(12, 400, Role::Muted));
  passkey::widget_events_entry(app, row, Click::click(std::move(action)));
}

// The body while no vault is unlocked: the active vault's unlock form, here.
std::string_view locked_body(PassApp& app, PasskeyRequest& r, ui::Builder& b, ui::WidgetId column,
                             bool focus) {
  b.text(column, "Unlock tovarn pass to use your passkeys.", sized(0));
  // May be null, in which case the field stays enabled and the button reads "Unlock".
  const LockForm* form = app.active.form();
  const bool busy = form != nullptr && form->busy;
  (void)r.password.view(b, column, "passkey-password",
                        {.width = 300, .enabled = !busy, .focus = focus});
  // The form is read without a null check here, which relies on the Locked state having one.
  if (app.active.state.is<VaultState::Locked>() && form->notice.text)
    b.text(column, *form->notice.text, sized(12, 400, Role::Error));
  // The returned text becomes the label of the main button, here and in the two bodies below.
  return busy ? "Unlocking..." : "Unlock";
}

std::string_view sign_in_body(PassApp& app, PasskeyRequest& r, ui::Builder& b,
                              ui::WidgetId column) {
  const std::vector<FoundPasskey> found = passkey::find_passkeys(app, r.rp_id, sign_in_ids(r));
  // The list can shrink between draws, and the Down key adds one without a limit, so the choice is
  // pulled back into range here. With two rows, Down on row 1 asks for 2 and ends at 1 again. An
  // empty list is handled apart because `size() - 1` would wrap around.
  r.selected = found.empty() ? 0 : std::min(r.selected, found.size() - 1);
  ui::WidgetId list = b.column(column, Style{}.spacing(2));
  std::string heading;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const FoundPasskey& p = found[i];
    // A heading is drawn when the label differs from the last one drawn: the labels Home, Home,
    // Work give two headings.
    if (!p.server.empty() && p.server != heading) {
      heading = p.server;
      b.key(ui::Key("passkey-heading", i));
      b.text(list, heading, sized(12, 700, Role::Muted));
    }
    // The display name gets its own line if it says something the user name does not.
    const bool second = !p.display_name.empty() && p.display_name != p.user_name;
    selectable_row(app, b, list, ui::Key("passkey-row", i), i == r.selected, p.user_name,
                   second ? std::string_view(p.display_name) : std::string_view(),
                   PasskeyAction::Select{i});
  }
  return "Sign in";
}

// Shows what pressing the main button will do. It changes nothing itself, apart from binding the
// rows that choose a vault.
std::string_view create_body(PassApp& app, PasskeyRequest& r, ui::Builder& b, ui::WidgetId column) {
  if (auto user = passkey::excluded_user(app, r.rp_id, excluded_ids(r))) {
    b.text(column, fmt::format("tovarn pass has a passkey for {} already: {}.", r.rp_id, *user),
           sized(0));
    // The button still leads to `create`, which repeats this test and answers the page with
    // InvalidStateError.
    return "OK";
  }
  b.text(column, fmt::format("As {}", user_name_of(r)), sized(0, 600));
  // The same call with the same arguments as in `create`, so the text names the place where the
  // passkey will go unless the vaults change in between.
  const PasskeyTarget target =
      passkey::suggest_target(app, r.rp_id, user_name_of(r), r.chosen_vault);
  // Stays empty when there is no target, and then no vault row is drawn as chosen.
  std::optional<std::uint64_t> target_vault;
  if (const auto* login = target.get_if<PasskeyTarget::Login>()) {
    target_vault = login->vault;
    b.text(column,
           login->shared ? fmt::format("On the shared login “{}”, for everyone", login->title)
                         : fmt::format("On your login “{}”", login->title),
           sized(0));
  } else {
    if (const auto* fresh = target.get_if<PasskeyTarget::NewLogin>()) target_vault = fresh->vault;
    b.text(column, "On a new login", sized(0));
  }
  const std::vector<passkey::VaultName> vaults = passkey::unlocked_vault_names(app);
  // With a single open vault there is nothing to choose, so the list is left out.
  if (vaults.size() >= 2) {
    b.text(column, "Keep it on", sized(12, 700, Role::Muted));
    ui::WidgetId list = b.column(column, Style{}.spacing(2));
    for (const passkey::VaultName& v : vaults)
      selectable_row(app, b, list, ui::Key("passkey-vault", v.index), v.index == target_vault,
                     v.name, {}, PasskeyAction::ChooseVault{v.index});
  }
  return "Create";
}

// ---- the actions

void answer_from_window(PassApp& app, Response response) {
  passkey::answer_waiting(app, std::move(response));
}

void unlock(PassApp& app, PasskeyRequest& r, ui::WindowState& window) {
  // The field exists once `locked_body` has drawn it; before that there is no input to read.
  if (!r.password.built(window)) return;
  const base::SecretString* typed = window.secret_text(r.password.input());
  // The text is looked at before it is taken, so pressing the button with an empty field does not
  // start an unlock.
  if (!typed || typed->empty()) return;
  servers::unlock(app, r.password.take(window));
}

void sign_in(PassApp& app, PasskeyRequest& r) {
  // Searched again instead of kept from the last draw, since the vaults may have changed since
  // then.
  std::vector<FoundPasskey> found = passkey::find_passkeys(app, r.rp_id, sign_in_ids(r));
  if (found.empty()) return answer_from_window(app, Response::PasskeyDeclined{});
  // A key press may have moved the choice past the end since the last draw. The empty case has
  // returned above, so `size() - 1` is valid.
  r.selected = std::min(r.selected, found.size() - 1);
  auto signed_in =
      passkey::assert_with(app, found[r.selected], r.rp_id, r.origin, r.top_origin, r.challenge);
  if (!signed_in) {
    r.notice = std::move(signed_in.error());
    return;
  }
  answer_from_window(app, Response::PasskeyAsserted{std::move(*signed_in)});
}

void create(PassApp& app, ui::Context& ctx, PasskeyRequest& r) {
  // Dereferenced without a check: `handle` comes here when the request is not a Get, so it has to
  // be a Create.
  const auto& asked = *r.kind.get_if<PasskeyRequestKind::Create>();
  // Tested before a key is made, so an excluded user costs nothing and leaves nothing in the
  // vault.
  if (passkey::excluded_user(app, r.rp_id, asked.exclude))
    return answer_from_window(
        app, Response::passkey_failed("InvalidStateError",
                                      "tovarn pass has a passkey of this site for this user "
                                      "already"));
  // The key's PKCS#8 bytes live in zeroing buffers, in the key and in the stored copy.
  auto made = key::generate_key();
  if (!made) {
    r.notice = to_string(made.error());
    return;
  }
  auto credential_id = key::new_credential_id();
  if (!credential_id) {
    r.notice = to_string(credential_id.error());
    return;
  }
  passkey::NewPasskey fresh;
  // The id is copied because the answer below needs it too. A clock before zero is stored as 0,
  // since -1 cast to unsigned would become a huge time.
  fresh.passkey =
      vault::Passkey{.credential_id = *credential_id,
                     .rp_id = r.rp_id,
                     .rp_name = base::SecretString(asked.rp_name),
                     .user_handle = asked.user_handle,
                     .user_name = base::SecretString(asked.user_name),
                     .display_name = base::SecretString(asked.display_name),
                     .private_key = made->pkcs8(),
                     .created = static_cast<std::uint64_t>(std::max<std::int64_t>(app.clock(), 0))};
  // A name of nothing but blanks would make an unreadable title, so the site's id takes its place.
  fresh.title = base::SecretString(has_visible(asked.rp_name) ? std::string_view(asked.rp_name)
                                                              : std::string_view(r.rp_id));
  fresh.user_name = base::SecretString(asked.user_name);
  const PasskeyTarget target =
      passkey::suggest_target(app, r.rp_id, asked.user_name, r.chosen_vault);
  if (target.is<PasskeyTarget::Nowhere>()) {
    r.notice = "Unlock tovarn pass first.";
    return;
  }
  // The store may swap vaults and reload: `r` stays where it is, in the slot.
  if (auto stored = passkey::store_passkey(app, ctx, std::move(fresh), target, r.rp_id); !stored) {
    r.notice = std::move(stored.error());
    return;
  }
  // Built after the store succeeded, so the page does not receive a credential that was not saved.
  // The key in `made` is still there, as the vault got its own copy of the bytes.
  key::NewCredential credential =
      key::create_credential(*made, *credential_id, r.rp_id, r.origin, r.top_origin, r.challenge);
  const std::string& client_data = credential.client_data_json;
  answer_from_window(
      app, Response::PasskeyCreated{agent::CreatedCredential{
               .id = webauthn::encode_base64url(*credential_id),
               .client_data_json = webauthn::encode_base64url(std::span(
                   reinterpret_cast<const std::uint8_t*>(client_data.data()), client_data.size())),
               .attestation_object = webauthn::encode_base64url(credential.attestation_object),
               .authenticator_data = webauthn::encode_base64url(credential.authenticator_data),
               .public_key = webauthn::encode_base64url(credential.public_key_der)}});
}

void handle(PassApp& app, ui::Context& ctx, ui::WindowState& window, const PasskeyAction& action) {
  // Tested for each action, because an earlier one in the same batch may have answered: with
  // Cancel followed by Main, Main does nothing.
  if (!app.passkey_request || app.passkey_request->answered) return;
  PasskeyRequest& r = *app.passkey_request;
  std::visit(base::Overloaded{
                 [&](const PasskeyAction::Cancel&) {
                   answer_from_window(
                       app, Response::passkey_failed("NotAllowedError", "the user cancelled"));
                 },
                 [&](const PasskeyAction::OtherDevice&) {
                   answer_from_window(app, Response::PasskeyDeclined{});
                 },
                 [&](const PasskeyAction::Select& s) { r.selected = s.row; },
                 [&](const PasskeyAction::ChooseVault& c) { r.chosen_vault = c.vault; },
                 [&](const PasskeyAction::Unlock&) { unlock(app, r, window); },
                 [&](const PasskeyAction::Main&) {
                   // Follows the same order of cases as the view, so the button does what its
                   // label says. The state is read now, not when the button was drawn.
                   if (!any_unlocked(app))
                     unlock(app, r, window);
                   else if (r.kind.is<PasskeyRequestKind::Get>())
                     sign_in(app, r);
                   else
                     create(app, ctx, r);
                 },
             },
             action.kind);
}

}  // namespace

void passkey_window_view(PassApp& app, ui::Builder& b) {
  // Comes before the early return, so bindings are pruned even when there is no request to draw.
  passkey::prune_widget_state(app, b.state());
  if (!app.passkey_request) return;
  PasskeyRequest& r = *app.passkey_request;
  // The wish for focus counts for one draw; clearing it here keeps later draws from pulling the
  // focus back.
  const bool focus = std::exchange(r.focus, false);
  // Read before the body is built. If the field was there and a vault is open now, the unlock has
  // just gone through, and the main button takes over the focus at the end.
  const bool field_was_shown = r.password.input().valid() && b.state().exists(r.password.input());

  ui::WidgetId column = b.column(b.root(), Style{}.pad(20).spacing(10));
  b.text(column, "tovarn pass", sized(12, 400, Role::Muted));
  b.text(column,
         r.kind.is<PasskeyRequestKind::Create>() ? fmt::format("Create a passkey for {}", r.rp_id)
                                                 : fmt::format("Sign in to {}", r.rp_id),
         sized(18, 700));
  b.text(column,
         r.top_origin ? fmt::format("Asked by {}, in {}", r.origin, *r.top_origin)
                      : fmt::format("Asked by {}", r.origin),
         sized(12, 400, Role::Muted));

  ui::WidgetId body = b.column(column, Style{}.spacing(8).grow_by(1));
  std::string_view main_label;
  // The order of these cases has to match the Main action in `handle`.
  if (!any_unlocked(app))
    main_label = locked_body(app, r, b, body, focus);
  else if (r.kind.is<PasskeyRequestKind::Get>())
    main_label = sign_in_body(app, r, b, body);
  else
    main_label = create_body(app, r, b, body);

  if (r.notice) b.text(column, *r.notice, sized(0, 400, Role::Error));

  ui::WidgetId buttons = b.row(column, Style{}.spacing(8));
  b.key("passkey-other");
  passkey::widget_events_entry(app, b.button(buttons, "Use another device"),
                               Click::click(PasskeyAction::OtherDevice{}));
  b.key("passkey-cancel");
  passkey::widget_events_entry(app, b.button(buttons, "Cancel"),
                               Click::click(PasskeyAction::Cancel{}));
  b.key("passkey-main");
  const ui::WidgetId main = b.button(buttons, main_label, {.look = ui::ButtonLook::Primary});
  passkey::widget_events_entry(app, main, Click::click(PasskeyAction::Main{}));
  // Else the desktop gives the first button the focus, and Enter, which presses the focused
  // button, would decline for "Use another device".
  if (any_unlocked(app) && (focus || field_was_shown)) b.focus(main);
}

// Returns whether something changed. Input is gathered into `actions` first and carried out
// afterwards, so the widgets are read before an action can answer the request or empty the
// password field.
bool passkey_update(PassApp& app, ui::Context& ctx, ui::WindowState& window,
                    std::span<const ui::Event> events) {
  std::vector<PasskeyAction> actions;
  bool changed = false;
  // Without a waiting request the events are ignored, but the expiry check at the end still runs.
  if (app.passkey_request && !app.passkey_request->answered) {
    PasskeyRequest& r = *app.passkey_request;
    actions = passkey::route_ui_events(app, window, events);
    if (r.password.built(window))
      for (ui::PasswordEvent e : r.password.events(window, events)) {
        // Typing counts as a change even when it leads to no action.
        changed = true;
        if (e == ui::PasswordEvent::Submitted) actions.emplace_back(PasskeyAction::Unlock{});
      }
    for (const ui::Event& e : events) {
      // The desktop moves the focus between buttons with the arrows too; it goes back to the
      // main button, so that Enter keeps answering with it.
      if (e.is_key(ui::KeyCode::Up) || e.is_key(ui::KeyCode::Down)) r.focus = true;
      // Up stops at row 0, since subtracting there would wrap around. Down has no limit here;
      // `sign_in_body` and `sign_in` bring it back into range.
      if (e.is_key(ui::KeyCode::Up))
        actions.emplace_back(PasskeyAction::Select{r.selected == 0 ? 0 : r.selected - 1});
      else if (e.is_key(ui::KeyCode::Down))
        actions.emplace_back(PasskeyAction::Select{r.selected + 1});
      // The field's own Enter unlocks; a field not built has no id, so it cannot be the source.
      else if (e.is_key(ui::KeyCode::Enter) &&
               !(r.password.built(window) && e.widget == r.password.input()))
        actions.emplace_back(PasskeyAction::Main{});
      else if (e.is_key(ui::KeyCode::Escape))
        actions.emplace_back(PasskeyAction::Cancel{});
    }
  }
  // Carried out in the order gathered: clicks, then the password field's Enter, then the keys.
  for (const PasskeyAction& action : actions) handle(app, ctx, window, action);
  changed = !actions.empty() || changed;
  // The call stands on the left of the `||` so that it runs each time. On the right it would be
  // skipped after a change, and the deadline would be neither checked nor set.
  return passkey::expire_request(app, ctx) || changed;
}

namespace passkey {

void prune_widget_state(PassApp& app, const ui::WindowState& state) {
  if (app.passkey_window) app.passkey_window->actions.prune(state);
}

// Does nothing when there is no passkey window, and the widget is then drawn without an action.
void widget_events_entry(PassApp& app, ui::WidgetId id, ui::Binding<PasskeyAction> binding) {
  if (app.passkey_window) app.passkey_window->actions.bind(id, std::move(binding));
}

// Turns events into actions through the bindings made while drawing; with no window there are
// none, so the list is empty.
std::vector<PasskeyAction> route_ui_events(const PassApp& app, const ui::WindowState& state,
                                           std::span<const ui::Event> events) {
  if (!app.passkey_window) return {};
  return app.passkey_window->actions.resolve(state, events);
}

}  // namespace passkey

}  // namespace tovarn::pass
