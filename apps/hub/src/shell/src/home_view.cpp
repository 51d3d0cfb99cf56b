// The home window's header, its three pages and its overlays.

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "tovarn/base/error.hpp"
#include "tovarn/hub/home.hpp"
#include "tovarn/pass/pairing.hpp"
#include "tovarn/pass/servers.hpp"

namespace tovarn::hub {

namespace {

using ui::Binding;
using ui::Role;
using Kind = HomeActionKind;

// The body is raw SVG markup set into a fixed 24 by 24 frame, so its coordinates run from 0 to 24.
// A call allocates a new icon, so the functions below keep the result in a function-local static;
// calling this from a view would leave another icon behind with each build.
const ui::Icon& make_icon(const char* body) {
  // Leaked on purpose: the icons live as long as the program.
  return *new ui::Icon(ui::Icon::svg(fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="black" )"
      R"(stroke-width="2" stroke-linecap="round" stroke-linejoin="round">{}</svg>)",
      body)));
}

namespace icon {
const ui::Icon& padlock() {
  // Built at the first call; later calls return the same object. The reference therefore stays
  // valid for a StateLook that carries it around.
  static const ui::Icon& i = make_icon(
      R"(<rect x="4" y="11" width="16" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/>)");
  return i;
}
const ui::Icon& padlock_open() {
  static const ui::Icon& i = make_icon(
      R"(<rect x="4" y="11" width="16" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 7.75-1.4"/>)");
  return i;
}
const ui::Icon& vault() {
  static const ui::Icon& i = make_icon(
      R"(<rect x="3" y="4" width="18" height="16" rx="2"/><circle cx="12" cy="12" r="3.5"/>)"
      R"(<path d="M12 8.5V7M15.5 12H17M7 20v1.5M17 20v1.5"/>)");
  return i;
}
const ui::Icon& chevron() {
  static const ui::Icon& i = make_icon(R"(<path d="M9 6l6 6-6 6"/>)");
  return i;
}
const ui::Icon& pencil() {
  static const ui::Icon& i =
      make_icon(R"(<path d="M4 20h4L19 9l-4-4L4 16z"/><path d="M13.5 6.5l4 4"/>)");
  return i;
}
const ui::Icon& clipboard() {
  static const ui::Icon& i = make_icon(
      R"(<rect x="5" y="4" width="14" height="17" rx="2"/><rect x="9" y="2.5" width="6" height="4" rx="1"/>)"
      R"(<path d="M9 12h6M9 16h4"/>)");
  return i;
}
const ui::Icon& notebook() {
  static const ui::Icon& i = make_icon(
      R"(<path d="M6 3h12a1 1 0 0 1 1 1v16a1 1 0 0 1-1 1H6z"/><path d="M6 3v18M4 7h4M4 12h4M4 17h4"/>)"
      R"(<path d="M11 8h5M11 12h5"/>)");
  return i;
}
}  // namespace icon

// How a vault state looks on its card. The members are views and a reference, so they must point
// at something that outlives the value: look_of gives it string literals and the static icons. A
// title put together at run time would dangle here.
struct StateLook {
  std::string_view title;
  std::string_view text;
  Role colour;
  const ui::Icon& icon;
};

// Unlocked and Locked are tested by name and whatever is left takes the no-vault look, so a new
// state would land there unless it gets its own test. A running or failed unlock changes nothing
// here; vault_card shows both in its unlock row.
StateLook look_of(const pass::SummaryState& state) {
  if (state.is<pass::SummaryState::Unlocked>())
    return {"Vault unlocked", "tovarn pass, tovarn notes and your browser can use it.",
            Role::Success, icon::padlock_open()};
  if (state.is<pass::SummaryState::Locked>())
    return {"Vault locked", "Unlock it once for tovarn pass, tovarn notes and your browser.",
            Role::Warning, icon::padlock()};
  return {"No vault yet", "tovarn pass creates one, or finds yours on the server.", Role::Muted,
          icon::vault()};
}

// The state titles are this file's own ASCII texts.
std::string lower(std::string_view text) {
  std::string out(text);
  // Bytes outside A to Z pass unchanged. In "Vault locked" the 'V' is 86, and 86 - 65 + 97 gives
  // 118, which is 'v'.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The switch has no default label, so a compiler can warn when a kind is added without a colour.
// The return after it covers a value outside the enumerators.
Role status_role(ui::BannerKind kind) {
  switch (kind) {
    case ui::BannerKind::Info:
      return Role::Muted;
    case ui::BannerKind::Success:
      return Role::Success;
    case ui::BannerKind::Warning:
      return Role::Warning;
    case ui::BannerKind::Error:
      return Role::Error;
  }
  return Role::Muted;
}

// Ties a click on the widget to an action. The binding is kept in the home state, not in the
// builder, so it is still there when events arrive after the build.
void bind(HubApp& hub, ui::WidgetId id, HomeAction action) {
  hub.home.actions.bind(id, Binding<HomeAction>::click(action));
}

void banner(ui::Builder& b, ui::WidgetId parent, ui::BannerKind kind, std::string_view text) {
  ui::banner(b, parent, kind, ui::banner_icon(kind), text);
}

ui::WidgetId muted(ui::Builder& b, ui::WidgetId parent, std::string_view text, float size = 0) {
  return b.text(parent, text, ui::TextStyle{}.sized(size).role(Role::Muted).wrapped());
}

// A card with an 18 px icon and a 16 px bold title; the column for the section's widgets.
ui::WidgetId section(ui::Builder& b, ui::WidgetId parent, std::string_view key,
                     const ui::Icon& section_icon, std::string_view title) {
  // The key is set right before the card, so it names the card and not a widget inside it.
  b.key(key);
  ui::WidgetId card = ui::card(b, parent, ui::Style{}.pad(16).spacing(12));
  ui::WidgetId head = b.row(card, ui::Style{}.spacing(8).align_items(ui::Align::Center));
  b.icon(head, section_icon, 18, ui::Paint::of(Role::Accent));
  b.text(head, title, ui::TextStyle{}.sized(16).bold());
  return b.column(card, ui::Style{}.spacing(10));
}

// The index in shown_server may belong to a server that has no slot any more, so a failed lookup
// falls back to the first slot. That needs at least one slot, since front() on an empty container
// is undefined. hub.cpp picks the slot for events by the same rule; if the two differed, the
// window would draw one server's page and feed its events to another's.
ServerSlot& shown_slot(HubApp& hub) {
  if (hub.home.shown_server)
    if (ServerSlot* slot = host::slot_of(hub, *hub.home.shown_server)) return *slot;
  return hub.slots.front();
}

// ---- header

void header(HubApp& hub, ui::Builder& b, ui::WidgetId parent, const ServerSlot& shown) {
  ui::Style style = ui::Style{}.spacing(12).align_items(ui::Align::Center);
  style.padding = ui::Edges{20, 20, 16, 12};
  ui::WidgetId row = b.row(parent, style);
  // The three app icons have fixed places: 0 is for this header, 1 and 2 are for the app rows on
  // the Home page.
  host::icon_image(b, row, hub.home.app_icons[0], 40);

  ui::WidgetId titles = b.column(row, ui::Style{}.spacing(2).grow_by(1));
  b.text(titles, "tovarn", ui::TextStyle{}.sized(19).bold());
  // The status comes from the shown server's page, so with several servers the header follows the
  // one picked on the Server page.
  const auto [kind, status] = shown.page.status_line();
  const Role tone = status_role(kind);
  b.tooltip("This device and its server");
  // The button has no label of its own; the dot and the status text are placed inside it, so a
  // click on either opens the Server page. It is left out of keyboard focus.
  ui::WidgetId status_button =
      b.button(titles, "", {.look = ui::ButtonLook::Flat, .focusable = false},
               ui::Style{}.align_self(ui::Align::Start));
  ui::WidgetId status_row =
      b.row(status_button, ui::Style{}.spacing(6).align_items(ui::Align::Center));
  // An 8 px square with a corner radius of 4 is a round dot.
  ui::Style dot = ui::Style{}.fixed_width(8).fixed_height(8).rounded(4);
  dot.background = ui::Paint::of(kind == ui::BannerKind::Info ? Role::Muted : tone);
  b.row(status_row, dot);
  // On success the dot alone carries the colour and the text stays muted. A warning or an error
  // colours both.
  b.text(status_row, status,
         ui::TextStyle{}.sized(12.5F).role(kind == ui::BannerKind::Success ? Role::Muted : tone));
  bind(hub, status_button, {.kind = Kind::ShowServerPage});

  // The selected segment is the page's enum value used as an index, so kPageChoices must list its
  // labels in the order of HomePage. The widget's id is kept in page_selector for use outside this
  // build.
  std::vector<ui::Segment> pages;
  for (std::string_view label : kPageChoices) pages.push_back({.label = std::string(label)});
  b.key("page").tooltip("Page");
  hub.home.page_selector = b.segmented(row, pages, static_cast<int>(hub.home.page));
}

// ---- Home page

void vault_card(HubApp& hub, ui::Builder& b, ui::WidgetId parent, ServerSlot& slot,
                const pass::SummaryState& state) {
  // With one server the title is the look's own, such as "Vault locked". From two on it names the
  // server first, and the state is put in lower case because it no longer starts the line: "Work:
  // vault locked" for a server labelled "Work".
  const StateLook look = look_of(state);
  const std::string title = hub.slots.size() >= 2
                                ? fmt::format("{}: {}", slot.page.server_label(), lower(look.title))
                                : std::string(look.title);

  // Keyed by the vault's index, not by its place in the list, so a card keeps its identity when
  // another one above it comes or goes.
  b.key(ui::Key("vault", slot.vault_index));
  ui::WidgetId card = ui::card(b, parent, ui::Style{}.pad(16).spacing(12));
  ui::WidgetId top = b.row(card, ui::Style{}.spacing(14).align_items(ui::Align::Center));
  ui::Style tile = ui::Style{}.fixed_width(44).fixed_height(44).rounded(12);
  tile.background = ui::Paint::of(look.colour, 0.16F);
  tile.align = ui::Align::Center;
  tile.justify = ui::Justify::Center;
  ui::WidgetId tile_box = b.column(top, tile);
  b.icon(tile_box, look.icon, 22, ui::Paint::of(look.colour));
  ui::WidgetId words = b.column(top, ui::Style{}.spacing(3).grow_by(1));
  b.text(words, title, ui::TextStyle{}.sized(16).bold());
  muted(b, words, look.text);

  // The top row gets one button at most. A locked vault gets none here, as its button sits beside
  // the password field below.
  if (state.is<pass::SummaryState::NoVaultYet>()) {
    bind(hub, b.button(top, "Open tovarn pass"),
         {.kind = Kind::ShowVault, .server = slot.vault_index});
  } else if (state.is<pass::SummaryState::Unlocked>()) {
    bind(hub,
         ui::icon_button(b, top, icon::padlock(), "Lock", b.theme().color(Role::Text),
                         ui::Style{}.pad(ui::Edges::xy(10, 5))),
         {.kind = Kind::Lock, .server = slot.vault_index});
  }
  // The unlock row belongs to the locked state alone, so the other states end here.
  const auto* locked = state.get_if<pass::SummaryState::Locked>();
  if (!locked) return;

  ui::WidgetId unlock_row = b.row(card, ui::Style{}.spacing(8).align_items(ui::Align::Center));
  ui::WidgetId field_box = b.row(unlock_row, ui::Style{}.grow_by(1));
  const ui::WidgetId input =
      slot.password.view(b, field_box, "password", {.width = 420, .enabled = !locked->busy});
  // A one-time request: the first locked card to be built takes the focus and clears the flag.
  // With two locked vaults that is the one whose slot comes first. While another page is shown no
  // card is built, so the request waits until the Home page is.
  if (hub.home.focus_password) {
    hub.home.focus_password = false;
    b.focus(input);
  }
  bind(hub,
       b.button(unlock_row, locked->busy ? "Unlocking..." : "Unlock",
                {.look = ui::ButtonLook::Primary, .enabled = !locked->busy}),
       {.kind = Kind::Unlock, .server = slot.vault_index});
  if (locked->error) banner(b, card, ui::BannerKind::Error, *locked->error);
}

// The whole row is one flat button, and the "Open" at its right end is plain text inside it, not a
// second button. The action carries a kind and no server, as it concerns the app as a whole.
void app_row(HubApp& hub, ui::Builder& b, ui::WidgetId parent, std::string_view key,
             const std::optional<ui::RgbaImage>& app_icon, std::string_view name,
             std::string_view text, Kind action) {
  b.key(key).tooltip(fmt::format("Open {}", name));
  ui::WidgetId button = b.button(parent, "", {.look = ui::ButtonLook::Flat});
  ui::Style frame = ui::Style{}.pad(12).spacing(14).align_items(ui::Align::Center).rounded(10);
  frame.background = ui::Paint::of(Role::Card);
  frame.border = ui::Paint::of(Role::Border);
  frame.border_width = 1;
  ui::WidgetId row = b.row(button, frame);
  host::icon_image(b, row, app_icon, 48);
  ui::WidgetId words = b.column(row, ui::Style{}.spacing(3).grow_by(1));
  b.text(words, name, ui::TextStyle{}.sized(16).bold());
  muted(b, words, text);
  b.text(row, "Open", ui::TextStyle{}.bold());
  b.icon(row, icon::chevron(), 16, ui::Paint::of(Role::Muted));
  bind(hub, button, {.kind = action});
}

void home_page(HubApp& hub, ui::Builder& b, ui::WidgetId page,
               const std::vector<pass::VaultSummary>& summaries) {
  // The cards follow the order of the slots, not that of the summaries; the two are matched by
  // vault index. A slot without a summary gets no card in this build.
  for (ServerSlot& slot : hub.slots) {
    auto it = std::ranges::find(summaries, slot.vault_index, &pass::VaultSummary::index);
    if (it == summaries.end()) continue;
    vault_card(hub, b, page, slot, it->state);
  }
  ui::Style heading = ui::Style{};
  heading.margin.top = 6;
  b.text(b.column(page, heading), "Apps", ui::TextStyle{}.sized(12).bold().role(Role::Muted));
  ui::WidgetId apps = b.column(page, ui::Style{}.spacing(8));
  app_row(hub, b, apps, "app-pass", hub.home.app_icons[1], "tovarn pass",
          "Your logins, filled in the browser, with one-time codes.", Kind::OpenPass);
  app_row(hub, b, apps, "app-notes", hub.home.app_icons[2], "tovarn notes",
          "Notes in Markdown, in folders, linked to each other.", Kind::OpenNotes);
}

// ---- Server page

void server_page(HubApp& hub, ui::Builder& b, ui::WidgetId page, ServerSlot& shown) {
  // With a single server there is nothing to choose, so the server buttons, the clips switch and
  // the remove button are left out. Adding a server is offered in both cases.
  const bool several = hub.slots.size() >= 2;
  ui::WidgetId buttons = b.row(page, ui::Style{}.spacing(8).wrapping());
  if (several)
    for (const ServerSlot& slot : hub.slots) {
      b.key(ui::Key("server", slot.vault_index));
      // The chosen button is found by comparing addresses. This works because shown refers to an
      // element of hub.slots and the loop also goes by reference; with a copy on either side no
      // button would be marked.
      bind(hub, b.button(buttons, slot.page.server_label(), {.chosen = &slot == &shown}),
           {.kind = Kind::ShowServer, .server = slot.vault_index});
    }
  b.key("add-server");
  bind(hub, b.button(buttons, "Add a server..."), {.kind = Kind::AddServer});

  if (hub.home.notice) banner(b, page, hub.home.notice->kind, hub.home.notice->text);

  const auto state = host::vault_state_of(hub, shown.vault_index);
  // The page does not look up the vault itself, so the flag is refreshed right before its view
  // runs. A vault without a known state counts as not unlocked.
  shown.page.vault_unlocked = state && state->is<pass::SummaryState::Unlocked>();
  b.key(ui::Key("server-page", shown.vault_index));
  shown.page.view(b, b.column(page, ui::Style{}.spacing(14)));

  if (!several) return;
  // The setting lists the servers that do not record, by directory name, so a server missing from
  // it records. With "b" in the list, the switch is off for "b" and on for "a", and a newly added
  // server starts with it on.
  const std::vector<std::string>& off = hub.pass.shell.device.settings.clips_off;
  const bool records = std::ranges::find(off, shown.dirs.name) == off.end();
  ui::WidgetId clips = section(b, page, "record-clips", icon::clipboard(), "Clips");
  // The closure below runs after this build has ended, so it takes the index by value and holds no
  // reference into the slots.
  const std::uint64_t server = shown.vault_index;
  hub.home.actions.bind(b.toggle_switch(clips, "Record clips here", records),
                        Binding<HomeAction>::toggle([server](bool on) -> std::optional<HomeAction> {
                          return HomeAction{
                              .kind = Kind::SetRecordClips, .server = server, .on = on};
                        }));
  muted(b, clips,
        "What you copy on this device goes to every unlocked server that records clips. The "
        "clips window shows those of every unlocked server either way.");

  // Reached with two servers or more, so this page does not offer to remove the last one, which
  // shown_slot relies on being there.
  b.key("remove-server");
  bind(hub,
       b.button(page, fmt::format("Remove {} from this device...", shown.page.server_label()), {},
                ui::Style{}.align_self(ui::Align::Start)),
       {.kind = Kind::RemoveServer, .server = shown.vault_index});
}

// ---- This device page

ui::WidgetId switch_for(HubApp& hub, ui::Builder& b, ui::WidgetId parent, std::string_view label,
                        bool on, bool enabled, Kind kind) {
  // The switch shows the value it is given and changes no setting itself: a toggle yields an
  // action with the new value, and the setting must be changed by whoever handles that. The
  // closure captures the kind by value, as it outlives this call.
  ui::WidgetId id = b.toggle_switch(parent, label, on, {.enabled = enabled});
  hub.home.actions.bind(id,
                        Binding<HomeAction>::toggle([kind](bool now) -> std::optional<HomeAction> {
                          return HomeAction{.kind = kind, .on = now};
                        }));
  return id;
}

// Shortcut support has three cases that matter here: no answer yet, unavailable with a reason, and
// offered through the portal. Without an answer the switches stay usable and neither the warning
// nor the hint about the desktop's settings is shown.
void device_page(HubApp& hub, ui::Builder& b, ui::WidgetId page) {
  const pass::device::DeviceSettings& settings = hub.pass.shell.device.settings;
  const auto support = pass::app::shortcut_support(hub.pass);
  // Points into the local support value, so that value has to stay in scope for the whole
  // function.
  const auto* unavailable =
      support ? std::get_if<ui::desktop::ShortcutsUnavailable>(&*support) : nullptr;
  const bool confirmed = support && std::holds_alternative<ui::desktop::ShortcutsPortal>(*support);

  ui::WidgetId note = section(b, page, "quick-note", icon::pencil(), "Quick note");
  // The label names the keys in quick_note_keys when there are some and falls back to Ctrl+Alt+N.
  switch_for(
      hub, b, note,
      fmt::format("Write a note from any app with {}", hub.quick_note_keys.value_or("Ctrl+Alt+N")),
      settings.quick_note, !unavailable, Kind::SetQuickNoteShortcut);
  b.text(note,
         "A small window saves it to tovarn notes, unfiled. While the vault is locked, it asks for "
         "the master password first.",
         ui::TextStyle{}.wrapped());
  // The warning appears whether the switch is on or off, since it explains why the switch is
  // disabled. The hint about the keys needs the setting to be on.
  if (unavailable)
    banner(b, note, ui::BannerKind::Warning,
           fmt::format("This desktop has no global shortcuts: {}",
                       base::error_chain(unavailable->reason)));
  else if (settings.quick_note && confirmed)
    muted(b, note,
          "The desktop asks you to confirm the keys once and keeps them; change them in its "
          "settings (KDE: System Settings, Keyboard, Shortcuts, tovarn hub).",
          12);
  if (hub.settings_error) banner(b, note, ui::BannerKind::Error, *hub.settings_error);

  ui::WidgetId clips = section(b, page, "clips", icon::clipboard(), "Clips");
  switch_for(hub, b, clips,
             fmt::format("Keep a history of what you copy, on all your devices ({})", "Ctrl+Alt+V"),
             settings.clips, !unavailable, Kind::SetClips);
  b.text(clips,
         "Each clip is sealed with its server's vault keys, recorded while that vault is unlocked. "
         "Passwords are never kept: tovarn pass's copies, nor those other password managers mark. "
         "What looks like an API key or a token stays on this device for a minute only. Ctrl+S in "
         "the clips window keeps what is on the clipboard, also while paused.",
         ui::TextStyle{}.wrapped());
  // Shown while the history is switched on; with it off, not recording is what was asked for.
  if (settings.clips && hub.clips.not_recorded)
    banner(b, clips, ui::BannerKind::Warning, *hub.clips.not_recorded);
  ui::WidgetId keep = b.row(clips, ui::Style{}.spacing(10).align_items(ui::Align::Center));
  b.text(keep, "Keep clips for");
  // Turns the stored number of days into a position in kKeepClipsChoices: 1 gives 0, 30 gives 2,
  // and any other number gives 1. A stored 14 would thus show the middle choice, while the setting
  // itself stays 14.
  hub.home.keep_clips = settings.clips_days == 1    ? std::size_t{0}
                        : settings.clips_days == 30 ? std::size_t{2}
                                                    : std::size_t{1};
  std::vector<std::string> days(kKeepClipsChoices.begin(), kKeepClipsChoices.end());
  b.key("keep-clips").tooltip("Keep clips for");
  // The id is kept so that events can be matched to this dropdown. HomeWindow::view clears it
  // before each page is built.
  hub.home.keep_clips_selector = b.dropdown(keep, days, static_cast<int>(hub.home.keep_clips));
  b.text(keep, "Pinned clips stay until you unpin them.",
         ui::TextStyle{}.sized(12).role(Role::Muted));

  ui::WidgetId notes = section(b, page, "notes", icon::notebook(), "tovarn notes");
  ui::WidgetId link_row = b.row(notes, ui::Style{}.spacing(10).align_items(ui::Align::Center));
  const pass::NotesLink link = pass::app::notes_link_status(hub.pass);
  // An error counts as not connected: its text joins the label, and the button still says
  // "Connect", so a click asks for the link again.
  const bool connected = link.is<pass::NotesLink::Connected>();
  std::string link_text = connected ? "Connected" : "Not connected";
  if (const auto* error = link.get_if<pass::NotesLink::Error>())
    link_text = fmt::format("Not connected: {}", error->text);
  b.text(link_row, link_text,
         ui::TextStyle{}.role(connected ? Role::Success : Role::Text).wrapped());
  // An empty row that takes the spare width and so pushes the button to the right end.
  b.row(link_row, ui::Style{}.grow_by(1));
  b.key("notes-link");
  bind(hub, b.button(link_row, connected ? "Disconnect" : "Connect"),
       {.kind = connected ? Kind::DisconnectNotes : Kind::ConnectNotes});
  b.text(
      notes,
      "tovarn notes seals your notes with your vaults' keys, and gets them from tovarn hub while "
      "a vault is unlocked. Disconnected, it gets none, also after a restart, until you connect "
      "it here again.",
      ui::TextStyle{}.wrapped());
  if (hub.home.notes_notice) banner(b, notes, ui::BannerKind::Error, *hub.home.notes_notice);
}

}  // namespace

// Takes one snapshot of the vault summaries and uses it for the focus check, the cards and the
// record at the end, so these three agree even if a vault changes during the build.
void HomeWindow::view(HubApp& hub, ui::Builder& b) {
  HomeState& home = hub.home;
  home.actions.prune(b.state());
  const std::vector<pass::VaultSummary> summaries = pass::servers::summaries(hub.pass);
  for (const ServerSlot& slot : hub.slots) {
    // Compares each vault with the state recorded at the end of the last build. A vault that has
    // become locked and is not busy asks for the focus. An unlock that fails counts too: the state
    // goes from busy to not busy, so the field gets the focus back for another try. This has to
    // run before the page is built, because vault_card uses up the request.
    auto it = std::ranges::find(summaries, slot.vault_index, &pass::VaultSummary::index);
    if (it == summaries.end() || slot.shown_state == it->state) continue;
    const auto* locked = it->state.get_if<pass::SummaryState::Locked>();
    if (locked && !locked->busy) home.focus_password = true;
  }
  ServerSlot& shown = shown_slot(hub);

  ui::WidgetId root = b.column(b.root(), ui::Style{}.grow_by(1));
  header(hub, b, root, shown);
  // Gives each page's scroll area its own identity, so one page does not take over the widget
  // state of another.
  b.key(ui::Key("page-body", static_cast<std::uint64_t>(home.page)));
  ui::WidgetId scroll = b.scroll(root, ui::Style{}.grow_by(1));
  ui::Style page_style = ui::Style{}.spacing(14);
  page_style.padding = ui::Edges{20, 20, 4, 20};
  ui::WidgetId page = b.column(scroll, page_style);
  // The dropdown exists on the device page alone. Without the reset, the id from an earlier build
  // would remain while another page is shown.
  home.keep_clips_selector.reset();
  switch (home.page) {
    case HomePage::Home:
      home_page(hub, b, page, summaries);
      break;
    case HomePage::Server:
      server_page(hub, b, page, shown);
      break;
    case HomePage::This:
      device_page(hub, b, page);
      break;
  }

  // Overlays hang from the root, outside the scroll area and the switch, so they appear whichever
  // page is shown. The confirmation comes last.
  shown.page.view_overlays(b, b.root());
  if (home.confirm) home.confirm->dialog.view(b, b.root());

  // Must stay after the drawing: the check at the top needs the states of the previous build, and
  // recording them earlier would hide a change. A vault without a summary is recorded as empty, so
  // its next state counts as changed.
  for (ServerSlot& slot : hub.slots) {
    auto it = std::ranges::find(summaries, slot.vault_index, &pass::VaultSummary::index);
    slot.shown_state =
        it == summaries.end() ? std::nullopt : std::optional<pass::SummaryState>(it->state);
  }
}

}  // namespace tovarn::hub
