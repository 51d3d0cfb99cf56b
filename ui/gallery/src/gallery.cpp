/*
 * Draws a sample page of widgets from one Gallery value and applies the user's input back to it.
 * view builds the page afresh from that value and stores the ids of the widgets it creates; update
 * compares the events with those ids and changes the fields that the next view reads. The ids
 * therefore have to come from the latest view. Tool bar, window menu and palette share one action
 * set, and their use shows up as lines in the log. stage bypasses input and puts notices, dialog,
 * palette and context menu into a known state.
 */
#include "tovarn/ui/gallery/gallery.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "tovarn/base/check.hpp"
#include "tovarn/ui/graph.hpp"
#include "tovarn/ui/time.hpp"

namespace tovarn::ui::gallery {

namespace {

// The values are the action ids, counted from 0, and they are what the log shows: triggering
// Palette writes "action 6". Inserting an entry in the middle shifts the ids after it.
enum Cmd : std::uint32_t { NewLogin, Find, CopyPassword, SyncNow, Settings, Lock, Palette, Quit };

// Builds the action set that the window menu, tool bar and palette all point to, so a change to an
// action here reaches all three.
std::shared_ptr<ActionSet> make_actions() {
  auto set = std::make_shared<ActionSet>();
  auto add = [&](std::uint32_t id, const char* label, const char* keys, const char* group,
                 const Icon& icon = {}, const char* description = "") {
    Action a;
    a.id = id;
    a.label = label;
    // Empty keys mean an action without a shortcut, such as "Sync now". Other texts must parse,
    // and the check comes before the chord is dereferenced.
    if (*keys) {
      auto chord = parse_chord(keys);
      base::expects(chord.has_value(), "the gallery's shortcuts are chords");
      a.shortcut = *chord;
    }
    a.group = group;
    a.icon = icon;
    a.description = description;
    set->add(std::move(a));
  };
  add(NewLogin, "New login", "Ctrl+N", "Logins");
  add(Find, "Find", "Ctrl+F", "Logins", icons::search(), "Search the logins, or #tag for a tag");
  add(CopyPassword, "Copy password", "Ctrl+C", "Logins");
  add(SyncNow, "Sync now", "", "Vault");
  add(Settings, "Settings", "", "Vault");
  add(Lock, "Lock", "Ctrl+L", "Vault", {}, "Lock the vault");
  add(Palette, "Command palette", "Ctrl+Shift+P", "");
  add(Quit, "Quit", "Ctrl+Q", "tovarn pass");
  // Disabled so that the gallery also has an action in that state.
  set->set_enabled(CopyPassword, false);
  return set;
}

// Makes a 48 by 48 RGBA picture, 9216 bytes, of a disc with a colour gradient. The pixels outside
// the disc keep their colour but get alpha 0.
RgbaImage make_picture() {
  constexpr std::uint32_t n = 48;
  auto px = std::make_shared<std::vector<std::uint8_t>>(n * n * 4);
  for (std::uint32_t y = 0; y < n; ++y)
    for (std::uint32_t x = 0; x < n; ++x) {
      std::uint8_t* p = px->data() + (y * n + x) * 4;
      // Pixel indices run from 0 to 47, so the middle lies at 23.5. A corner is at a squared
      // distance of 1104.5, beyond 552.25, and turns transparent.
      double dx = x - 23.5, dy = y - 23.5;
      bool inside = dx * dx + dy * dy < 23.5 * 23.5;
      // Red ends at 40 + 47 * 4 = 228 and green at 90 + 47 * 3 = 231, so neither wraps around in
      // its byte.
      p[0] = static_cast<std::uint8_t>(40 + x * 4);
      p[1] = static_cast<std::uint8_t>(90 + y * 3);
      p[2] = 220;
      p[3] = inside ? 255 : 0;
    }
  return {n, n, std::move(px)};
}

// Built on first use and kept for the whole run, so the returned reference stays valid between
// frames.
const Icon& key_icon() {
  static const Icon i = Icon::svg(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="black" )"
      R"(stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><circle cx="7.5" cy="15.5" r="4.5"/>)"
      R"(<path d="M10.7 12.3L20 3M16 7l3 3M14 9l2 2"/></svg>)");
  return i;
}

// The position in this list identifies a login everywhere: in the rows, in the selection and in
// pinned.
const std::vector<std::string> kSites{"mail.example.org", "bank.example.com", "forum.example.net",
                                      "shop.example.com", "work.example.org", "git.example.dev"};

}  // namespace

// Members are initialised in the order the struct declares them, so actions has to stay declared
// ahead of the menu, the tool bar and the palette, which are built from it.
Gallery::Gallery()
    : actions(make_actions()),
      window_menu(actions, {NewLogin, std::nullopt, Settings, Lock}),
      toolbar(actions, {NewLogin, Find, CopyPassword}, {SyncNow, Settings, std::nullopt, Lock}),
      palette(actions),
      password("Master password"),
      shown_password("Repeat the password"),
      tags({"work", "email", "finance", "family", "shared-with-ann", "2fa"}, "work, email"),
      picture(make_picture()) {
  tags.set_suggestions({"family", "fashion", "faq", "finance", "safari", "travel"});
  // Starts with bank.example.com and forum.example.net selected, so the first frame already shows
  // selected rows beside unselected ones.
  selection.selected = {1, 2};
  selection.anchor = 1;
}

namespace {

// A small linked graph in two groups, one dot dimmed.
std::shared_ptr<const GraphModel> gallery_graph() {
  // The lambda runs once, on the first call; later frames share the same model.
  static const std::shared_ptr<const GraphModel> model = [] {
    auto m = std::make_shared<GraphModel>("Linked notes");
    const auto id = [](std::uint8_t n) { return GraphNodeId{n}; };
    const char* names[] = {"Plans", "Trips", "Budget", "Recipes", "Garden"};
    std::vector<GraphNode> nodes;
    // Nodes 0 to 2 fall in group 0, "Home", and nodes 3 and 4 in group 1, "Kitchen". Plans gets
    // 3.0 where the others get 1.5, which sets it apart.
    for (std::uint8_t n = 0; n < 5; ++n)
      nodes.push_back({id(n), names[n], n == 0 ? 3.0f : 1.5f, n < 3 ? 0u : 1u});
    // Plans and Trips link to each other in both directions; the other two links go one way. No
    // link crosses from one group to the other.
    std::vector<GraphEdge> edges{{id(0), id(1)}, {id(1), id(0)}, {id(0), id(2)}, {id(3), id(4)}};
    (void)m->set_lists(std::move(nodes), std::move(edges));
    m->set_groups({{0, "Home"}, {1, "Kitchen"}});
    // Dims node 4, Garden. The id helper is captured by value because the model keeps this
    // function after the lambda around it has returned.
    m->set_dim([id](const GraphNodeId& n) { return n == id(4); });
    return m;
  }();
  return model;
}

}  // namespace

// Builds the whole page from g and refreshes the widget ids kept in it. It changes none of the
// values the user edits; that is left to update.
void view(Gallery& g, Builder& b) {
  b.install(g.actions);
  const Theme& theme = b.theme();
  WidgetId root = b.column(b.root(), Style{}.grow_by(1));

  // Header with tabs and the window menu.
  WidgetId header =
      b.row(root, Style{}.pad(Edges{16, 12, 12, 4}).spacing(12).align_items(Align::Center));
  b.icon(header, key_icon(), 28, Paint::of(Role::Accent));
  // The titles take all the spare width, which pushes the palette button, the tool bar and the
  // menu to the right.
  WidgetId titles = b.column(header, Style{}.grow_by(1));
  b.text(titles, "tovarn widget gallery", TextStyle{}.sized(20).bold());
  b.text(titles, "Every widget kind, drawn in the theme's colours", TextStyle{}.role(Role::Muted));
  g.open_palette = b.button(header, "Command palette");
  g.toolbar.view(b, header);
  g.window_menu.view(b, header);

  WidgetId tabs = tab_row(b, root);
  // The ids are collected anew for each frame; without the clear the list would grow and a tab's
  // position would no longer be its number.
  g.tabs.clear();
  // i counts along with the labels, so the tab whose position equals g.tab is drawn as the current
  // one. update uses the same position to set g.tab.
  for (int i = 0; const char* label : {"Logins", "Settings (locked)", "Server, 1 login to save"})
    g.tabs.push_back(tab(b, tabs, label, g.tab == i++));

  WidgetId body = b.row(root, Style{}.pad(Edges{16, 16, 10, 10}).spacing(16).grow_by(1));

  // Left column: banners, buttons, icons.
  WidgetId left = b.column(body, Style{}.spacing(10).grow_by(1));
  banner(b, left, BannerKind::Info, banner_icon(BannerKind::Info), "Connecting to the server...");
  banner(b, left, BannerKind::Success, banner_icon(BannerKind::Success),
         "Connected to home.example.org.");
  banner(b, left, BannerKind::Warning, banner_icon(BannerKind::Warning),
         "This device is not connected to your tovarn server yet.");
  WidgetId err = banner(b, left, BannerKind::Error, banner_icon(BannerKind::Error),
                        "The server presented a different key than the pinned one.");
  // The banner's id serves as the parent here, which puts the fingerprint inside the error banner.
  b.text(err, "7f3a 91c2 e0b4 5d16 ... 02aa", TextStyle{}.monospace().sized(12).role(Role::Error));

  WidgetId buttons = b.row(left, Style{}.spacing(8).align_items(Align::Center));
  g.open_dialog = b.button(buttons, "Unlock", {.look = ButtonLook::Primary});
  b.button(buttons, "Cancel");
  b.button(buttons, "Disabled", {.enabled = false});
  b.button(buttons, "Chosen", {.chosen = true});
  g.toast_button = icon_button(b, buttons, icons::success(), "Show notices",
                               theme.color(Role::Accent), Style{}.pad(Edges::xy(10, 5)));
  square_icon_button(b, buttons, icons::search(), "Find a login");
  square_icon_button(b, buttons, icons::close(), "Close");

  WidgetId pictures = b.row(left, Style{}.spacing(12).align_items(Align::Center));
  b.icon(pictures, icons::eye(), 14, Paint::of(Role::Muted));
  b.icon(pictures, icons::info(), 20, Paint::of(Role::Info));
  b.icon(pictures, icons::success(), 28, Paint::of(Role::Success));
  b.icon(pictures, icons::warning(), 40, Paint::of(Role::Warning));
  b.icon(pictures, icons::error(), 56, Paint::of(Role::Error));
  b.image(pictures, g.picture, 48, 48);
  WidgetId texts = b.column(pictures, Style{}.spacing(2).grow_by(1));
  b.text(texts, "Text in size 12, muted", TextStyle{}.sized(12).role(Role::Muted));
  b.text(texts, "Bold accent text", TextStyle{}.bold().role(Role::Accent));
  b.text(texts,
         "A line far too long to fit in the space it is given, cut with an ellipsis at its end",
         TextStyle{}.elided());

  // The selectable list in a scroll area.
  WidgetId list_card = card(b, left, Style{}.pad(8).spacing(2).grow_by(1));
  b.text(list_card, "Logins (Ctrl or Shift click to select several)",
         TextStyle{}.sized(12).role(Role::Muted));
  // A drop target for the rows, which drag.
  b.key("pinned").drop_target();
  WidgetId pinned =
      b.row(list_card, Style{}.pad(Edges::xy(10, 6)).spacing(8).align_items(Align::Center));
  b.icon(pinned, icons::info(), 16, Paint::of(Role::Accent));
  // A negative number means that nothing is pinned, so it must be tested before it is used as an
  // index into kSites.
  b.text(pinned,
         g.pinned < 0 ? std::string("Drag a login here to pin it")
                      : "Pinned: " + std::string(kSites[static_cast<std::size_t>(g.pinned)]),
         TextStyle{}.role(Role::Accent));
  g.pin_target = pinned;
  WidgetId scroll = b.scroll(list_card, Style{}.grow_by(1).spacing(2));
  // Emptied for the same reason as the tabs; update walks this list to turn a clicked, dragged or
  // dropped widget back into a login number.
  g.rows.clear();
  for (int i = 0; i < static_cast<int>(kSites.size()); ++i) {
    // The key is made from the login's number, which gives each row an identity of its own from
    // frame to frame.
    b.key(Key("site", static_cast<std::uint64_t>(i)));
    WidgetId row = list_row(b, scroll, g.selection.contains(i), {}, true);
    b.icon(row, key_icon(), 16, Paint::of(Role::Muted));
    WidgetId t = b.column(row, Style{}.grow_by(1));
    b.text(t, kSites[static_cast<std::size_t>(i)], TextStyle{}.bold());
    // The ages grow with the square of the row's position: 3,700,000 for the first row, 14,800,000
    // for the second and 133,200,000 for the sixth. That way the rows show clearly different
    // times.
    b.text(t,
           "ann@example.org · " +
               time_ago(0, static_cast<std::uint64_t>(i + 1) * 3'700'000ULL * (i + 1)),
           TextStyle{}.sized(12).role(Role::Muted));
    g.rows.emplace_back(row, i);
  }

  // Right column: a card with the inputs.
  WidgetId right = card(b, body, Style{}.fixed_width(400).spacing(10));
  b.text(right, "Unlock your vault", TextStyle{}.sized(18).bold());
  b.key("gallery-search");
  b.text_field(right, {.placeholder = "Find a login: title, website, username or #tag"});
  b.key("gallery-name");
  b.text_field(right, {.text = std::string_view("Ann's laptop")});
  g.password.view(b, right, "gallery-password");
  g.shown_password.view(b, right, "gallery-repeat");
  b.text(right, "Strength: strong (about 71 bits)", TextStyle{}.role(Role::Success));
  b.key("gallery-notes");
  b.text_area(right, {.placeholder = "Notes", .height = 64});
  // A Markdown editor beside its preview, as the notes window shows a note.
  static const std::string kNote =
      "## Trip\n- [x] pack\n- [ ] see [the map](https://example.org)\n\n```sh\necho hi # go\n```\n";
  // Parsed once and then shared by all frames. The preview is bound to this fixed text, and update
  // takes nothing from the editor, so typing there leaves the preview as it is.
  static const auto note = std::make_shared<const MarkdownDoc>(parse_markdown(kNote));
  WidgetId md = b.row(right, Style{}.spacing(8).fixed_height(120));
  b.key("gallery-markdown");
  const WidgetId md_editor = b.markdown_editor(
      md, {.placeholder = "Markdown", .text = kNote, .trigger = "[["}, Style{}.grow_by(1));
  b.key("gallery-preview");
  b.markdown_preview(md, note, PreviewStyle::from(b.theme()), Style{}.grow_by(1));
  // The "[[" completion at the editor's caret, as the notes window fills it.
  b.completion_popup(right, md_editor,
                     {{"Plan", "Work / 2026", {}, {{0, 2}}}, {"Places to see", "", {}, {{0, 2}}}},
                     0, "No note matches");
  g.tags.view(b, right, "gallery-tags");
  g.remember_box = b.check_box(right, "Remember this device", g.remember,
                               {.description = "Keeps the vault's key while the hub runs"});
  g.clips_switch = b.toggle_switch(right, "Sync clips", g.sync_clips);
  WidgetId choices = b.row(right, Style{}.spacing(8).align_items(Align::Center));
  b.text(choices, "Lock after");
  static const std::vector<std::string> times{"1 minute", "5 minutes", "15 minutes", "1 hour"};
  g.lock_choice = b.dropdown(choices, times, g.lock_after, {.width = 140});
  static const std::vector<Segment> kinds{{"Characters", {}}, {"Words", {}}};
  g.kind_choice = b.segmented(right, kinds, g.kind);
  WidgetId len = b.row(right, Style{}.spacing(8).align_items(Align::Center));
  b.text(len, "Length " + std::to_string(static_cast<int>(std::lround(g.length))));
  // The slider and the number field both take their value from g.length, so changing one moves the
  // other in the next frame. Their limits, 8 and 64, must agree with the clamp in update.
  g.length_slider =
      b.slider(len, {.min = 8, .max = 64, .step = 1, .value = g.length}, Style{}.grow_by(1));
  g.length_field = b.number_field(len, {.min = 8, .max = 64, .step = 1, .value = g.length},
                                  Style{}.fixed_width(70));
  // Ctrl+R in the row (and only there) puts the length back.
  b.bind_keys(len, Chord{key_of('R'), Modifiers::Ctrl});
  // Kept so that update can tell this row's key binding from others.
  g.length_row = len;
  b.key("gallery-graph");
  b.graph(right, gallery_graph(), Style{}.fixed_height(150));

  // Status bar.
  WidgetId status = status_bar(b, root);
  status_item(b, status, "All logins synced", Role::Success, icons::success(),
              "Synced a moment ago");
  status_item(b, status, "2 changes waiting to sync", Role::Muted);
  status_item(b, status, "Clips paused", Role::Warning, icons::warning());
  // An empty row that takes the spare width and so moves the last item to the right end of the
  // bar.
  b.row(status, Style{}.grow_by(1));
  // Fixed text that has to be changed by hand when kSites gets more or fewer entries.
  status_item(b, status, "6 logins", Role::Muted);

  g.context.view(b, root);
  // The dialog exists only while it is open. Together with the palette and the notices it hangs
  // from the builder's root, beside the page's column and not inside it.
  if (g.dialog) g.dialog->view(b, b.root());
  g.palette.view(b, b.root());
  g.notices.view(b, b.root());
}

namespace {

// The rows' menu: a shortcut, a check mark, a disabled entry and a submenu.
std::vector<MenuEntry> row_menu() {
  // The entries that can be picked have the ids 1 to 6, including the two inside the submenu. The
  // separator and the submenu's own entry have none.
  std::vector<MenuEntry> entries{MenuEntry::item(1, "Rename..."),
                                 MenuEntry::item(2, "Share with everyone on home...")};
  entries[0].shortcut = "F2";
  entries.push_back(MenuEntry::separator());
  MenuEntry pinned = MenuEntry::item(3, "Pinned");
  // A fixed check mark to show the look; it doesn't follow g.pinned.
  pinned.checked = true;
  entries.push_back(pinned);
  MenuEntry gone = MenuEntry::item(4, "Delete...");
  gone.enabled = false;
  entries.push_back(gone);
  entries.push_back(
      MenuEntry::submenu("Move to", {MenuEntry::item(5, "Private"), MenuEntry::item(6, "Shared")}));
  return entries;
}

}  // namespace

// First lets the composite widgets work through the whole batch of events, then goes over the
// events one by one for the plain widgets. A dialog, menu or palette opened in that second part
// gets its first events in the next call.
void update(Gallery& g, WindowState& state, std::span<const Event> events, Instant now) {
  // The results aren't needed, but this call is what hands the notices their events and the
  // current time.
  for (const auto& e : g.notices.events(state, events, now)) (void)e;
  if (g.dialog) {
    // Any answer closes the dialog, whichever button it came from. The break has to follow the
    // reset, because the dialog that gave the answers no longer exists.
    for (const auto& a : g.dialog->answers(state, events)) {
      (void)a;
      g.dialog.reset();
      break;
    }
  }
  for (const auto& p : g.palette.events(state, events))
    if (p.kind == PaletteEvent::Kind::Picked)
      g.log.push_back("palette " + std::to_string(p.action));
  for (std::uint32_t id : g.window_menu.events(state, events))
    g.log.push_back("menu " + std::to_string(id));
  for (std::uint32_t id : g.toolbar.events(state, events))
    g.log.push_back("toolbar " + std::to_string(id));
  // Logs every triggered action, but opening the palette is the one that has an effect of its own
  // here.
  for (std::uint32_t id : g.actions->triggered(events)) {
    if (id == Palette) g.palette.open();
    g.log.push_back("action " + std::to_string(id));
  }
  for (const auto& r : g.context.events(state, events)) (void)r;
  g.password.events(state, events);
  g.shown_password.events(state, events);
  // Typing in the field changes no tag, so it stays out of the log. Adding "work" logs "tag +
  // work", and the remaining kind of event is logged with a minus.
  for (const TagEvent& e : g.tags.events(state, events))
    if (e.kind != TagEventKind::Typed)
      g.log.push_back((e.kind == TagEventKind::Added ? "tag + " : "tag - ") + e.text);
  // The login numbers in the order they are displayed. The selection gets this list with each
  // click, along with the modifier keys held.
  std::vector<int> shown;
  for (const auto& [row, i] : g.rows) shown.push_back(i);
  for (const Event& e : events) {
    if (e.is_primary_click()) {
      for (std::size_t i = 0; i < g.tabs.size(); ++i)
        if (e.widget == g.tabs[i]) g.tab = static_cast<int>(i);
      for (const auto& [row, i] : g.rows)
        if (e.widget == row) g.selection.click(i, e.mods, shown);
      if (e.widget == g.open_dialog) {
        // Assigning a new dialog destroys one that was still open, so there is at most one.
        g.dialog = std::make_unique<MessageDialog>(
            "Delete this login?", "It is deleted on all your devices. This cannot be undone.",
            std::vector<std::string>{"Cancel", "Delete"}, 1);
        g.dialog->with_password();
      }
      if (e.widget == g.open_palette) g.palette.open();
      if (e.widget == g.toast_button) {
        // Page 1 brings the notices and also a dialog; the dialog is dropped again at once so that
        // the notices remain alone. Staging also closes an open palette or context menu.
        stage(g, 1, now);
        g.dialog.reset();
      }
    }
    if (e.kind == EventKind::Toggled && e.widget == g.remember_box) g.remember = e.detail != 0;
    if (e.kind == EventKind::Toggled && e.widget == g.clips_switch) g.sync_clips = e.detail != 0;
    if (e.kind == EventKind::Chosen && e.widget == g.lock_choice)
      g.lock_after = static_cast<int>(e.number);
    if (e.kind == EventKind::Chosen && e.widget == g.kind_choice)
      g.kind = static_cast<int>(e.number);
    // Returns to 20, the value a new Gallery starts with.
    if (e.kind == EventKind::KeysBound && e.widget == g.length_row) g.length = 20;
    // Rounds to whole numbers and keeps them within the widgets' limits: 19.6 becomes 20, 3
    // becomes 8 and 70 becomes 64.
    if (e.kind == EventKind::ValueChanged &&
        (e.widget == g.length_slider || e.widget == g.length_field))
      g.length = std::clamp(std::round(e.value), 8.0, 64.0);
    // The event's widget is the target and other is what was dragged. If that isn't one of the
    // rows, the pin stays unchanged.
    if (e.kind == EventKind::Dropped && e.widget == g.pin_target)
      for (const auto& [row, i] : g.rows)
        if (e.other == row) g.pinned = i;
    // Every context request opens the rows' menu at the pointer, whatever widget it came from.
    if (e.kind == EventKind::ContextRequest)
      g.context.open(row_menu(), MenuAnchor::point(e.x, e.y));
    // From the keyboard, a row's menu opens at its bottom, 40 px in.
    if (e.is_key(key_of('K'), Modifiers::Ctrl))
      for (const auto& [row, i] : g.rows)
        if (g.selection.contains(i)) {
          // Stops at the first selected row in display order, so with rows 1 and 2 selected the
          // menu opens below row 1. Without a selection Ctrl+K opens nothing.
          g.context.open(row_menu(), MenuAnchor::below(row, 40));
          break;
        }
  }
}

// Page 0 ends with the context menu open and no notices. Pages 1 and 2 show four notices, together
// with the dialog or the palette. Any other page gets the notices alone.
void stage(Gallery& g, int page, Instant now) {
  // Keeps notices from piling up when the gallery is staged more than once.
  g.notices.clear();
  using std::chrono::seconds;
  if (page == 0) {
    // The first page shows every widget unobstructed, with a context menu open.
    g.dialog.reset();
    g.palette.close();
  }
  if (page != 0) {
    // An hour is long enough that the notices don't run out while someone looks at them or a
    // picture is drawn.
    g.notices.show(NoticeKind::Plain, "Copied the username.", now, seconds(3600));
    g.notices.show(NoticeKind::Success, "The vault is unlocked.", now, seconds(3600));
    g.notices.show(NoticeKind::Warning,
                   "This login changed on another device meanwhile; try again after the sync.", now,
                   seconds(3600));
    g.notices.show(NoticeKind::Error, "Could not reach the server: connection refused", now,
                   seconds(3600));
  }
  // All three are closed before one is opened, so what an earlier stage or the user left open
  // doesn't show up on this page.
  g.dialog.reset();
  g.palette.close();
  g.context.close();
  if (page == 0) {
    g.context.open(row_menu(), MenuAnchor::point(250, 560));
  }
  if (page == 1) {
    g.dialog = std::make_unique<MessageDialog>(
        "Delete this login?", "It is deleted on all your devices. This cannot be undone.",
        std::vector<std::string>{"Cancel", "Delete"}, 1);
    g.dialog->with_password();
  }
  if (page == 2) g.palette.open();
}

}  // namespace tovarn::ui::gallery
