// The page's cards, its device rows and its overlays, and the small texts they show.

#include <fmt/format.h>

#include <algorithm>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/hub/server_page.hpp"
#include "tovarn/proto/item.hpp"

namespace tovarn::hub {

namespace {

using Action = ServerPageAction;
using ui::Binding;
using ui::Role;

// Puts the shapes into a common 24 by 24 frame, so the icons share one line width. The template is
// a format string whose only braces are the slot for the body; any other brace added to it would
// have to be doubled.
const ui::Icon& make_icon(const char* body) {
  // Leaked on purpose: the icons live as long as the program.
  return *new ui::Icon(ui::Icon::svg(fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="black" )"
      R"(stroke-width="2" stroke-linecap="round" stroke-linejoin="round">{}</svg>)",
      body)));
}

namespace icon {
// Like the icon functions after it, this builds its icon at the first call and returns the same
// one from then on. The static reference is what keeps make_icon from leaking a new icon in each
// frame.
const ui::Icon& server() {
  static const ui::Icon& i = make_icon(
      R"(<rect x="3" y="4" width="18" height="7" rx="2"/><rect x="3" y="13" width="18" height="7" rx="2"/>)"
      R"(<path d="M7 7.5h.01M7 16.5h.01"/>)");
  return i;
}
const ui::Icon& ticket() {
  static const ui::Icon& i = make_icon(
      R"(<path d="M3 8a2 2 0 0 0 2-2h14a2 2 0 0 0 2 2v8a2 2 0 0 0-2 2H5a2 2 0 0 0-2-2z"/>)"
      R"(<path d="M10 9l4 3-4 3"/>)");
  return i;
}
const ui::Icon& devices() {
  static const ui::Icon& i =
      make_icon(R"(<rect x="2" y="4" width="14" height="10" rx="1"/><path d="M5 18h8"/>)"
                R"(<rect x="17" y="8" width="5" height="12" rx="1"/>)");
  return i;
}
const ui::Icon& users() {
  static const ui::Icon& i =
      make_icon(R"(<circle cx="9" cy="8" r="3.5"/><path d="M2.5 20a6.5 6.5 0 0 1 13 0"/>)"
                R"(<path d="M16 4.5a3.5 3.5 0 0 1 0 7M18 14.5a6.5 6.5 0 0 1 3.5 5.5"/>)");
  return i;
}
const ui::Icon& key() {
  static const ui::Icon& i =
      make_icon(R"(<circle cx="8" cy="15" r="4"/><path d="M11 12l9-9M16 7l3 3M14 9l2 2"/>)");
  return i;
}
const ui::Icon& pin() {
  static const ui::Icon& i = make_icon(R"(<path d="M9 4h6l-1 6 4 4H6l4-4z"/><path d="M12 14v7"/>)");
  return i;
}
const ui::Icon& copy() {
  static const ui::Icon& i = make_icon(
      R"(<rect x="8" y="8" width="13" height="13" rx="2"/><path d="M4 16V5a1 1 0 0 1 1-1h11"/>)");
  return i;
}
const ui::Icon& plus() {
  static const ui::Icon& i = make_icon(R"(<path d="M12 5v14M5 12h14"/>)");
  return i;
}
const ui::Icon& trash() {
  static const ui::Icon& i = make_icon(R"(<path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13"/>)");
  return i;
}
}  // namespace icon

// An icon and a label in one colour, padded like the plain buttons beside it.
ui::WidgetId tinted_button(ui::Builder& b, ui::WidgetId parent, const ui::Icon& icon,
                           std::string_view label, Role tint) {
  // The button takes a colour and not a role, so the role is looked up in the theme at each build.
  return ui::icon_button(b, parent, icon, label, b.theme().color(tint),
                         ui::Style{}.pad(ui::Edges::xy(10, 5)));
}

// A card: an icon and a title over a content column, which is returned.
ui::WidgetId section(ui::Builder& b, ui::WidgetId parent, std::string_view key,
                     const ui::Icon& card_icon, std::string_view title) {
  // A key names the widget built next, so it has to come directly before it, here and in the rest
  // of the view. It lets a card keep its identity while other cards come and go above it.
  b.key(key);
  ui::WidgetId card = ui::card(b, parent);
  ui::WidgetId head = b.row(card, ui::Style{}.spacing(8).align_items(ui::Align::Center));
  b.icon(head, card_icon, 20, ui::Paint::of(Role::Accent));
  b.text(head, title, ui::TextStyle{}.sized(16).bold());
  return b.column(card, ui::Style{}.spacing(10));
}

// A framed block with one selectable monospace text: keys, codes and command lines.
ui::WidgetId text_box(ui::Builder& b, ui::WidgetId parent, std::string_view text) {
  ui::Style s;
  s.padding = ui::Edges::xy(10, 8);
  s.radius = 6;
  s.background = ui::Paint::of(Role::Inset);
  s.border = ui::Paint::of(Role::Border);
  s.border_width = 1;
  // Lets the box take the width its row has left, beside a button for instance.
  s.grow = 1;
  ui::WidgetId box = b.column(parent, s);
  ui::TextStyle ts = ui::TextStyle{}.monospace().wrapped();
  ts.selectable = true;
  b.text(box, text, ts);
  return box;
}

ui::WidgetId wrapped(ui::Builder& b, ui::WidgetId parent, std::string_view text,
                     Role role = Role::Text) {
  return b.text(parent, text, ui::TextStyle{}.role(role).wrapped());
}

ui::WidgetId row(ui::Builder& b, ui::WidgetId parent) {
  return b.row(parent, ui::Style{}.spacing(8).align_items(ui::Align::Center));
}

// The field's text from the record only when the field is new, so typing is never overwritten.
std::optional<std::string_view> starting(ui::Builder& b, ui::WidgetId last, std::string_view text) {
  // The id comes from the frame before. Once a card was left out its id is {}, so when the card
  // returns, its field starts again from the record.
  if (b.state().exists(last)) return std::nullopt;
  return text;
}

// Tells whether a name can stand in a shell command without quotes. An empty name cannot, since it
// would vanish from the command line. The ranges are spelled out so that the answer does not
// depend on the locale, as isalnum would.
bool is_shell_safe(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

}  // namespace

// Writes the key as two lines of four groups with eight digits each, easier to compare by eye than
// one long run.
std::string key_hex(const proto::PublicKey& key) {
  const std::string hex = proto::to_string(key);
  std::string out;
  for (std::size_t group = 0; group < 8; ++group) {
    // Group 4 starts the second line, so it gets a line break instead of a space; group 0 gets
    // neither.
    if (group == 4)
      out += '\n';
    else if (group > 0)
      out += ' ';
    // The last group starts at 7 * 8 = 56, so this counts on a text of 64 digits. append throws if
    // the start lies beyond the end of the text.
    out.append(hex, group * 8, 8);
  }
  return out;
}

// Builds the command to run on the server. Other names than plain ones are put in single quotes,
// inside which a POSIX shell changes nothing; an empty name becomes ''.
std::string allow_command(const proto::PublicKey& key, std::string_view name) {
  if (is_shell_safe(name)) return fmt::format("tovarn-admin allow {} {}", key, name);
  std::string quoted = "'";
  for (char c : name) {
    // A single quote cannot be escaped inside single quotes, so the quoted part is closed, an
    // escaped quote added and a new part opened: it's becomes 'it'\''s'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return fmt::format("tovarn-admin allow {} {}", key, quoted);
}

// Turns the time a device was last seen into a text and a colour role. All times are in
// milliseconds: under 2 minutes is online, under 24 hours is away, anything longer is offline.
Presence presence(std::optional<std::uint64_t> last_seen, std::int64_t now) {
  if (!last_seen) return {"Offline, never seen", Role::Error};
  // A negative time becomes 0 first, because the cast alone would make it a huge number and each
  // device would look long gone.
  const std::uint64_t now_ms = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  // If the device was seen later than this clock's now, the unsigned difference would wrap. It
  // counts as 0 instead, so the device shows as online.
  const std::uint64_t elapsed = now_ms > *last_seen ? now_ms - *last_seen : 0;
  if (elapsed < 120'000) return {"Online", Role::Success};
  // The division rounds down: 120,000 ms gives 2 min, the smallest number shown, and 3,599,999 ms
  // gives 59 min.
  if (elapsed < 3'600'000)
    return {fmt::format("Away, seen {} min ago", elapsed / 60'000), Role::Warning};
  if (elapsed < 86'400'000)
    return {fmt::format("Away, seen {} h ago", elapsed / 3'600'000), Role::Warning};
  // At least 1 here, since anything under 86,400,000 ms has returned above. 47 hours still count
  // as 1 day.
  const std::uint64_t days = elapsed / 86'400'000;
  return {fmt::format("Offline, seen {} {} ago", days, days == 1 ? "day" : "days"), Role::Error};
}

// Builds the cards from the record in each frame and stores the new field ids, which update then
// uses to read the fields and find their events. A card that is left out must have its ids cleared
// here.
void ServerPage::view(ui::Builder& b, ui::WidgetId parent) {
  // Runs before the cards bind their own actions, so what it looks at is left from earlier frames.
  actions.prune(b.state());
  server_card(b, parent);
  // Points into status, which must not change until the cards below are built.
  const ServerStatus* connected = status ? status->get_if<ConnectionReply::Status>() : nullptr;
  const bool unknown_device = [&] {
    auto* u = status ? status->get_if<ConnectionReply::Unreachable>() : nullptr;
    return u && u->problem.is<ConnectProblem::UnknownDevice>();
  }();
  // Joining is offered when there is no server yet, a join is under way or has just failed, or the
  // server does not know this device. A server that is merely out of reach does not bring the card
  // up, since a new invite would not help.
  if (!connected && (address.empty() || joining || join_error || unknown_device)) {
    join_card(b, parent);
  } else {
    // With empty ids, field_text gives an empty text and enter_on finds nothing, so an old id
    // cannot stand for a field that is no longer there.
    invite_field = {};
    device_name_field = {};
  }
  if (connected) devices_card(b, parent, *connected);
  // The users card depends on what the server says in its latest status, so it disappears when the
  // admin role or the connection is lost.
  if (connected && connected->admin) {
    users_card(b, parent, *connected);
  } else {
    new_user_field = {};
    rename_field = {};
    remove_confirm_field = {};
  }
  this_device_card(b, parent);
}

void ServerPage::server_card(ui::Builder& b, ui::WidgetId parent) {
  ui::WidgetId card =
      section(b, parent, "card server", icon::server(), server_name ? *server_name : "Server");
  const ServerStatus* connected = status ? status->get_if<ConnectionReply::Status>() : nullptr;
  if (connected)
    wrapped(b, card,
            fmt::format("You are {} here, {}; this device is \"{}\".", connected->user,
                        connected->admin ? "an admin" : "a member", connected->device));

  ui::WidgetId address_row = row(b, card);
  b.key("address");
  // The old id is still needed on the right, where starting asks whether the field was already
  // there; the new id replaces it only after the field is built.
  address_field = b.text_field(address_row,
                               {.placeholder = "Address, e.g. 192.168.1.10 or myserver:7710",
                                .text = starting(b, address_field, address)},
                               ui::Style{}.grow_by(1));
  actions.bind(b.button(address_row, "Connect"), Binding<Action>::click(Action::Connect{}));
  // The flag is used up here, so the field gets the focus once and later frames do not take it
  // away from another widget.
  if (std::exchange(focus_address, false)) b.focus(address_field);

  // A notice hides the connection state until it is cleared, by a connect with an address or by a
  // successful join.
  if (notice) {
    ui::banner(b, card, ui::BannerKind::Error, ui::banner_icon(ui::BannerKind::Error), *notice);
  } else if (!status) {
    // With an address but no status yet, the card shows neither hint nor banner.
    if (address.empty())
      wrapped(b, card,
              "Join with an invite code below, or enter your server's address and connect.",
              Role::Muted);
  } else {
    std::visit(
        base::Overloaded{
            [&](const ConnectionReply::Connecting& c) {
              ui::banner(b, card, ui::BannerKind::Info, ui::banner_icon(ui::BannerKind::Info),
                         fmt::format("Connecting to {}...", c.address));
            },
            [&](const ConnectionReply::Status& s) {
              // The round trip is counted in nanoseconds, so 2,500,000 becomes 2.5 ms.
              const double ms = static_cast<double>(s.round_trip.count()) / 1e6;
              ui::banner(
                  b, card, ui::BannerKind::Success, ui::banner_icon(ui::BannerKind::Success),
                  fmt::format("Connected to {} as \"{}\" ({:.1f} ms)", s.address, s.welcome, ms));
            },
            [&](const ConnectionReply::Unreachable& u) {
              std::visit(
                  base::Overloaded{
                      [&](const ConnectProblem::KeyMismatch& k) {
                        // The banner returns a container, so the presented key can stand inside
                        // it. It has the same grouping as the pinned key lower in the card, which
                        // makes the two easy to compare.
                        ui::WidgetId inside = ui::banner(
                            b, card, ui::BannerKind::Error, ui::banner_icon(ui::BannerKind::Error),
                            fmt::format("{} presented a different key than the pinned one. If "
                                        "you reinstalled the server, forget the pinned key. "
                                        "Otherwise someone may be intercepting the connection.",
                                        u.address));
                        b.text(inside, "Presented key", ui::TextStyle{}.bold());
                        text_box(b, inside, key_hex(k.presented));
                      },
                      [&](const ConnectProblem::Disabled&) {
                        ui::banner(b, card, ui::BannerKind::Error,
                                   ui::banner_icon(ui::BannerKind::Error),
                                   fmt::format("Your user on {} is disabled. An admin can enable "
                                               "it again; your data stays on the server.",
                                               server_label()));
                      },
                      [&](const ConnectProblem::Failed& f) {
                        // The interval in this text is typed in and not taken from a value, so it
                        // has to be changed by hand if the retries change.
                        ui::banner(b, card, ui::BannerKind::Error,
                                   ui::banner_icon(ui::BannerKind::Error),
                                   fmt::format("Could not reach {}: {}. Retrying every 30 s.",
                                               u.address, f.text));
                      },
                      [&](const ConnectProblem::UnknownDevice&) {
                        // A pin left from before means the server once accepted this device, so
                        // this is a removal. Without one the device is new, and the ways to get in
                        // are shown instead.
                        if (pinned_key) {
                          ui::WidgetId inside = ui::banner(
                              b, card, ui::BannerKind::Warning,
                              ui::banner_icon(ui::BannerKind::Warning),
                              fmt::format("This device was removed from {}. To use it again, "
                                          "join with a new invite code below.",
                                          server_label()));
                          // Set by report_wipe after a successful deletion; the button then makes
                          // way for a plain statement.
                          if (data_deleted) {
                            wrapped(b, inside,
                                    fmt::format("{}'s logins, notes and clips are deleted here.",
                                                server_label()));
                          } else {
                            wrapped(b, inside,
                                    fmt::format("What it got from {}, logins, notes and clips, "
                                                "is still on it.",
                                                server_label()));
                            ui::WidgetId r = row(b, inside);
                            // Only opens the question; the deletion is requested once the dialog
                            // is confirmed.
                            actions.bind(tinted_button(b, r, icon::trash(), "Delete it here...",
                                                       Role::Error),
                                         Binding<Action>::click(Action::AskForgetData{}));
                          }
                        } else {
                          ui::WidgetId inside = ui::banner(
                              b, card, ui::BannerKind::Warning,
                              ui::banner_icon(ui::BannerKind::Warning),
                              fmt::format("{} does not know this device yet. Join with an "
                                          "invite code below, or run this on the server, then "
                                          "connect again:",
                                          u.address));
                          // Built from the same key and name as the CopyCommand action uses, so
                          // the copied command is the one on show.
                          text_box(b, inside, allow_command(device_key, default_device_name));
                          ui::WidgetId r = row(b, inside);
                          actions.bind(
                              tinted_button(b, r, icon::copy(), "Copy command", Role::Text),
                              Binding<Action>::click(Action::CopyCommand{}));
                        }
                      },
                  },
                  u.problem.kind);
            },
            [&](const ConnectionReply::Done&) {},
        },
        status->kind);
  }

  // Shown in any connection state, because a changed key, the case in which the pin may have to be
  // forgotten, comes without a connection.
  if (pinned_key) {
    ui::WidgetId label = row(b, card);
    b.icon(label, icon::pin(), 16, ui::Paint::of(Role::Muted));
    b.text(label, "Pinned server key", ui::TextStyle{}.role(Role::Muted));
    ui::WidgetId r = row(b, card);
    text_box(b, r, key_hex(*pinned_key));
    actions.bind(b.button(r, "Forget..."), Binding<Action>::click(Action::AskForgetKey{}));
  }
}

// The two fields are read by join, which sends the request; its errors and those of the worker
// come back through join_error.
void ServerPage::join_card(ui::Builder& b, ui::WidgetId parent) {
  ui::WidgetId card = section(b, parent, "card join", icon::ticket(), "Join with an invite code");
  wrapped(b, card,
          "An admin of the server makes one, or another device of yours: on its Server page, "
          "with Invite a device.",
          Role::Muted);
  b.key("invite");
  // This field has no starting text, while the name below is filled with the suggestion made from
  // the host name.
  invite_field = b.text_field(card, {.placeholder = "Invite code, tovarn1-..."});
  ui::WidgetId r = row(b, card);
  b.key("device-name");
  device_name_field = b.text_field(r,
                                   {.placeholder = "This device's name",
                                    .text = starting(b, device_name_field, default_device_name)},
                                   ui::Style{}.grow_by(1));
  actions.bind(b.button(r, joining ? "Joining..." : "Join", {.look = ui::ButtonLook::Primary}),
               Binding<Action>::click(Action::Join{}));
  // join_error also keeps this card open through the condition in view, so the message does not
  // disappear together with its card.
  if (join_error)
    ui::banner(b, card, ui::BannerKind::Error, ui::banner_icon(ui::BannerKind::Error), *join_error);
}

void ServerPage::devices_card(ui::Builder& b, ui::WidgetId parent, const ServerStatus& s) {
  ui::WidgetId card = section(b, parent, "card devices", icon::devices(), "Your devices");
  for (const proto::Device& d : s.devices) {
    // Within one user's list the name is enough to find this device. It gets no revoke target and
    // therefore no "Revoke..." button.
    const bool mine = d.name == s.device;
    // Keyed by public key and not by position, so a row stays the same widget when the list
    // changes around it.
    b.key(ui::Key("device", proto::to_string(d.key)));
    ui::WidgetId holder = b.column(card);
    // The target has no user, which makes answer_dialogs send the request for one's own devices.
    device_row(b, holder, d, mine,
               mine ? std::nullopt : std::optional(RevokeTarget{d.name, std::nullopt}));
  }
  ui::WidgetId r = row(b, card);
  actions.bind(tinted_button(b, r, icon::plus(), "Invite a device", Role::Accent),
               Binding<Action>::click(Action::Invite{}));
  // The code stays on show until the next click on "Invite a device" clears it.
  if (own_invite) {
    wrapped(b, card,
            "On the new device, paste it in tovarn hub's Server page, or run tovarn join CODE "
            "NAME. It works once, within 24 hours.",
            Role::Muted);
    ui::WidgetId code = row(b, card);
    text_box(b, code, *own_invite);
    actions.bind(tinted_button(b, code, icon::copy(), "Copy code", Role::Text),
                 Binding<Action>::click(Action::CopyInvite{}));
  }
}

// Lists the server's users and, below them, the details of the one chosen. There are three ways
// out: locked vault, no details to show, and the full card. Each must leave the ids of the fields
// it did not draw empty.
void ServerPage::users_card(ui::Builder& b, ui::WidgetId parent, const ServerStatus& s) {
  ui::WidgetId card = section(b, parent, "card users", icon::users(), "Users");
  // Being an admin is not enough to see the list here. The ids are cleared because view clears
  // them only when it leaves out the whole card.
  if (!vault_unlocked) {
    wrapped(b, card, "Unlock the vault to manage the users of this server.", Role::Muted);
    new_user_field = {};
    rename_field = {};
    remove_confirm_field = {};
    return;
  }
  ui::WidgetId add = row(b, card);
  b.key("new-user");
  new_user_field = b.text_field(add, {.placeholder = "New user's name"}, ui::Style{}.grow_by(1));
  actions.bind(b.button(add, "Add member"), Binding<Action>::click(Action::AddUser{false}));
  actions.bind(b.button(add, "Add admin"), Binding<Action>::click(Action::AddUser{true}));

  // The name is kept with the code, so the text says whose it is even after another user is
  // selected.
  if (user_invite) {
    wrapped(b, card,
            fmt::format("Invite code for a device of {}: they paste it on tovarn hub's Server "
                        "page, or run tovarn join CODE NAME. It works once, within 24 hours.",
                        user_invite->first),
            Role::Muted);
    ui::WidgetId code = row(b, card);
    text_box(b, code, user_invite->second);
    actions.bind(tinted_button(b, code, icon::copy(), "Copy code", Role::Text),
                 Binding<Action>::click(Action::CopyUserInvite{}));
  }

  b.key("users");
  ui::WidgetId list = b.column(card, ui::Style{}.spacing(2));
  for (const proto::User& u : s.users) {
    // Comparing an optional with a name is false when the optional is empty, so no row is marked
    // while no user is chosen.
    const bool shown = shown_user == u.name;
    ui::Style rs;
    rs.padding = ui::Edges::xy(10, 6);
    rs.radius = 6;
    b.key(ui::Key("user", u.name));
    ui::WidgetId user_row = ui::list_row(b, list, shown, rs);
    // The same click opens and closes the details; carry_out decides which by comparing with
    // shown_user.
    actions.bind(user_row, Binding<Action>::click(Action::ShowDevices{u.name}));
    ui::WidgetId lines = b.column(user_row, ui::Style{}.spacing(2));
    b.text(lines, fmt::format("{}{}", u.name, u.name == s.user ? " (you)" : ""),
           ui::TextStyle{}.bold());
    b.text(lines, fmt::format("{}{}", proto::to_string(u.role), u.disabled ? ", disabled" : ""),
           ui::TextStyle{}.role(Role::Muted));
  }

  // With no user chosen the test fails for each entry, so the search ends at end() and nothing
  // empty is read.
  auto shown_it = std::find_if(s.users.begin(), s.users.end(), [&](const proto::User& u) {
    return shown_user && u.name == *shown_user;
  });
  // The details need a chosen user who is still in the list, and a device list that belongs to
  // that same user. After a switch from anna to bo, the status can still hold anna's devices;
  // nothing is drawn until bo's arrive, so they never appear under the wrong name.
  if (!shown_user || !s.shown || s.shown->user != *shown_user || shown_it == s.users.end()) {
    rename_field = {};
    remove_confirm_field = {};
    return;
  }
  const proto::User& user = *shown_it;
  const bool own = user.name == s.user;
  const bool admin = user.role == proto::Role::Admin;
  // The name is part of the key, so the details of two users count as different widgets.
  b.key(ui::Key("details", user.name));
  ui::WidgetId details = b.column(card, ui::Style{}.spacing(10));
  b.text(details, fmt::format("{}'s devices", user.name), ui::TextStyle{}.bold());
  if (s.shown->devices.empty()) wrapped(b, details, "No devices yet.", Role::Muted);
  for (const proto::Device& d : s.shown->devices) {
    // Another user may have a device with the same name, so the name alone does not prove that it
    // is this one.
    const bool mine = own && d.name == s.device;
    b.key(ui::Key("device", proto::to_string(d.key)));
    ui::WidgetId holder = b.column(details);
    // Here the target names the user, also for one's own other devices, so the revocation goes out
    // as an action on that user.
    device_row(b, holder, d, mine,
               mine ? std::nullopt : std::optional(RevokeTarget{d.name, user.name}));
  }
  ui::WidgetId buttons = row(b, details);
  actions.bind(tinted_button(b, buttons, icon::plus(), "Invite a device", Role::Accent),
               Binding<Action>::click(Action::InviteFor{user.name}));
  // Sends the opposite of the present role: for an admin the flag is false, which makes them a
  // member.
  actions.bind(b.button(buttons, admin ? "Make member" : "Make admin"),
               Binding<Action>::click(Action::SetRole{user.name, !admin}));
  // Admins cannot disable or remove themselves from here; the role and the name remain open to
  // them.
  if (!own) {
    // The value is the wanted disabled state, so for an enabled user it is true and the button
    // reads "Disable".
    actions.bind(b.button(buttons, user.disabled ? "Enable" : "Disable"),
                 Binding<Action>::click(Action::SetEnabled{user.name, !user.disabled}));
    actions.bind(b.button(buttons, "Remove..."),
                 Binding<Action>::click(Action::AskRemove{user.name}));
  }
  ui::WidgetId rename = row(b, details);
  b.key("rename");
  rename_field = b.text_field(
      rename, {.placeholder = "New name", .text = starting(b, rename_field, user.name)},
      ui::Style{}.grow_by(1));
  actions.bind(b.button(rename, "Rename"), Binding<Action>::click(Action::Rename{user.name}));

  // Set by "Remove..." and cleared by Cancel, by a completed Remove or by a click on a user's row,
  // so the question appears for one user at most.
  if (removing_user == user.name) {
    ui::WidgetId inside =
        ui::banner(b, details, ui::BannerKind::Error, ui::banner_icon(ui::BannerKind::Error),
                   fmt::format("This deletes {}, their devices and all their data on the server. "
                               "Type {} to go on.",
                               user.name, user.name));
    ui::WidgetId confirm = row(b, inside);
    b.key("remove-confirm");
    // The name is only the placeholder and the field itself is empty, so it really has to be typed
    // before Remove accepts it.
    remove_confirm_field =
        b.text_field(confirm, {.placeholder = user.name}, ui::Style{}.grow_by(1));
    actions.bind(b.button(confirm, "Remove"), Binding<Action>::click(Action::Remove{user.name}));
    actions.bind(b.button(confirm, "Cancel"), Binding<Action>::click(Action::CancelRemove{}));
  } else {
    remove_confirm_field = {};
  }
}

// Drawn in every state, since the key is needed on the server before this device can connect.
void ServerPage::this_device_card(ui::Builder& b, ui::WidgetId parent) {
  ui::WidgetId card = section(b, parent, "card this device", icon::key(), "This device");
  wrapped(b, card, "Its public key identifies it to this server.", Role::Muted);
  ui::WidgetId r = row(b, card);
  // The box shows the key in groups on two lines, while "Copy key" copies it in one piece.
  text_box(b, r, key_hex(device_key));
  actions.bind(tinted_button(b, r, icon::copy(), "Copy key", Role::Text),
               Binding<Action>::click(Action::CopyKey{}));
}

// One device with its presence, for both the devices card and the users card. The caller decides
// through revoke whether there is a button and whose device it acts on.
void ServerPage::device_row(ui::Builder& b, ui::WidgetId parent, const proto::Device& device,
                            bool this_device, const std::optional<RevokeTarget>& revoke) {
  // Worked out while the row is built, so the age shown moves on only when the page is drawn
  // again.
  const Presence seen = presence(device.last_seen, proto::unix_time_ms());
  ui::WidgetId r = b.row(parent, ui::Style{}.spacing(10).align_items(ui::Align::Center));
  ui::Style dot;
  dot.width = ui::Dim::px(8);
  dot.height = ui::Dim::px(8);
  // Half of the 8 px side, which rounds the square into a circle.
  dot.radius = 4;
  // Keeps a long name beside it from squeezing the dot.
  dot.shrink = 0;
  dot.background = ui::Paint::of(seen.role);
  b.key("presence");
  // An empty column: its size and background are all there is to see.
  b.column(r, dot);
  ui::WidgetId lines = b.column(r, ui::Style{}.spacing(2).grow_by(1));
  b.text(lines, this_device ? fmt::format("{} (this device)", device.name) : device.name,
         ui::TextStyle{}.bold());
  b.text(lines, fmt::format("{}. Added by {}.", seen.text, device.added_by),
         ui::TextStyle{}.role(Role::Muted));
  if (revoke)
    actions.bind(b.button(r, "Revoke..."),
                 Binding<Action>::click(Action::AskRevoke{revoke->device, revoke->user}));
}

// Draws the open dialogs and the toasts apart from the cards. answer_dialogs reads the answers
// from what the last frame drew, so a dialog that is not drawn here can never be answered and
// would stay open.
void ServerPage::view_overlays(ui::Builder& b, ui::WidgetId parent) {
  if (forget_key_dialog) {
    b.key("forget-key");
    forget_key_dialog->view(b, parent);
  }
  if (revoke_dialog) {
    b.key("revoke");
    revoke_dialog->first.view(b, parent);
  }
  if (forget_data_dialog) {
    b.key("forget-data");
    forget_data_dialog->view(b, parent);
  }
  toasts.view(b, parent);
}

}  // namespace tovarn::hub
