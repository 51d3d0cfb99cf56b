/*
 * Builds menus and a command palette frame by frame: view() draws the widgets and keeps their ids,
 * and events() matches input against those ids. PopupMenu holds one open menu, and WindowMenu puts
 * such a menu behind a button and fills it from an ActionSet. CommandPalette filters and orders an
 * ActionSet with fuzzy_match and keeps one action highlighted. Widgets can vanish between frames,
 * so ids are checked against the window state before input counts. No action is run here: the
 * caller gets ids back and acts on them.
 */
#include "tovarn/ui/kit/menus.hpp"

#include <algorithm>

#include "panel.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/ui/kit/widgets.hpp"

namespace tovarn::ui {

// ---- popup menus

void PopupMenu::open(std::vector<MenuEntry> entries, MenuAnchor anchor) {
  entries_ = std::move(entries);
  anchor_ = anchor;
  open_ = true;
  ++serial_;  // a new menu widget, so it opens where asked even if one was open
}

void PopupMenu::close() {
  open_ = false;
  drawn_ = {};
}

void PopupMenu::view(Builder& b, WidgetId parent) {
  if (!open_) return;
  b.key(Key("popup-menu", serial_));
  drawn_ = b.menu(parent, entries_, anchor_);
}

// Gives at most one result per batch, since the first choice or dismissal closes the menu. After
// close(), a newly opened menu reports nothing until view() has drawn it.
std::vector<MenuResult> PopupMenu::events(const WindowState& state, std::span<const Event> events) {
  std::vector<MenuResult> out;
  if (!open_ || !drawn_.valid() || !state.exists(drawn_)) return out;
  for (const Event& e : events) {
    if (e.widget != drawn_) continue;
    if (e.kind == EventKind::Chosen) {
      out.push_back({MenuResult::Kind::Chosen, e.number});
      close();
      break;
    }
    if (e.kind == EventKind::Dismissed) {
      out.push_back({MenuResult::Kind::Closed, 0});
      close();
      break;
    }
  }
  return out;
}

// ---- menus over an action set

std::vector<MenuEntry> menu_from_items(const ActionSet& actions, std::span<const MenuItem> items) {
  // Submenus are filled by the same walk one level down. Action items take their label, icon,
  // state and shortcut from the set now, so the result is a snapshot that does not follow later
  // changes.
  std::vector<MenuEntry> out;
  out.reserve(items.size());
  for (const MenuItem& item : items) {
    switch (item.type) {
      case MenuItem::Type::Separator:
        out.push_back(MenuEntry::separator());
        break;
      case MenuItem::Type::Submenu:
        out.push_back(MenuEntry::submenu(item.label, menu_from_items(actions, item.children)));
        break;
      case MenuItem::Type::Plain:
        out.push_back(MenuEntry::item(item.id, item.label));
        break;
      case MenuItem::Type::Action: {
        const Action* a = actions.find(item.id);
        // An id the set does not hold is left out of the menu, while separators around it stay.
        if (!a) break;
        MenuEntry e = MenuEntry::item(a->id, a->label);
        e.icon = a->icon;
        e.enabled = a->enabled;
        e.checked = a->checked;
        if (!a->shortcut.empty()) e.shortcut = to_string(a->shortcut);
        out.push_back(std::move(e));
        break;
      }
    }
  }
  return out;
}

// ---- window menu

WindowMenu::WindowMenu(std::shared_ptr<ActionSet> actions,
                       std::vector<std::optional<std::uint32_t>> entries)
    : actions_(std::move(actions)), layout_(std::move(entries)) {}

// An empty slot in the layout becomes a separator, so {7, nullopt, 9} gives two actions with a
// line between them.
std::vector<MenuEntry> WindowMenu::entries() const {
  std::vector<MenuItem> items;
  items.reserve(layout_.size());
  for (const auto& slot : layout_)
    items.push_back(slot ? MenuItem::action(*slot) : MenuItem::separator());
  return menu_from_items(*actions_, items);
}

WidgetId WindowMenu::view(Builder& b, WidgetId parent) {
  button_ =
      square_icon_button(b, parent, icons::menu(), "Menu", 18,
                         {.look = ButtonLook::Flat, .chosen = menu_.is_open(), .focusable = false});
  if (menu_.is_open()) {
    // Entries follow the action set's current state while the menu is open.
    auto now = entries();
    // Opening again makes a new menu widget, so it happens only when the entries differ. Doing it
    // on every frame would replace the menu while it is in use.
    if (now != menu_.entries()) menu_.open(std::move(now), MenuAnchor::below(button_));
    menu_.view(b, parent);
  }
  return button_;
}

std::vector<std::uint32_t> WindowMenu::events(const WindowState& state,
                                              std::span<const Event> events) {
  std::vector<std::uint32_t> out;
  // The menu shows the state from when it was drawn, so the set is asked again. An action disabled
  // since then closes the menu but yields no id.
  for (const MenuResult& r : menu_.events(state, events))
    if (r.kind == MenuResult::Kind::Chosen && actions_->enabled(r.id)) out.push_back(r.id);
  for (const Event& e : events) {
    if (e.is_primary_click() && e.widget == button_ && state.exists(button_)) {
      if (menu_.is_open())
        menu_.close();
      else
        menu_.open(entries(), MenuAnchor::below(button_));
    }
  }
  return out;
}

void WindowMenu::reset() {
  menu_.close();
  button_ = {};
}

// ---- fuzzy matching

namespace {

std::string_view next_char(std::string_view s, std::size_t at) {
  return s.substr(at, text::next(s.substr(at)).length);
}

// Only ASCII letters match regardless of case; other characters must be equal byte for byte.
bool same_char(std::string_view a, std::string_view b) {
  if (a.size() == 1 && b.size() == 1) {
    auto fold = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return fold(a[0]) == fold(b[0]);
  }
  return a == b;
}

bool is_separator(char c) {
  return c == ' ' || c == '-' || c == '_' || c == '/' || c == '.' || c == ':';
}

}  // namespace

// Finds the query's characters in order, with gaps allowed, taking the first fit for each. This
// finds a match whenever one exists, but not always the placing with the highest score. Marks are
// byte ranges in text, in rising order, and neighbouring matches share one range. An empty query
// matches any text without marks.
std::optional<FuzzyMatch> fuzzy_match(std::string_view query, std::string_view text) {
  FuzzyMatch m;
  std::size_t q = 0;
  std::size_t last_match_end = std::string_view::npos;
  std::size_t t = 0;
  while (q < query.size() && t < text.size()) {
    std::string_view qc = next_char(query, q);
    std::string_view tc = next_char(text, t);
    if (same_char(qc, tc)) {
      int points = 1;
      bool adjacent = last_match_end == t;
      // A word starts at the front, after a separator, or where a capital follows a small letter,
      // as at the F in "openFile". The t == 0 test must come first because the others read text[t
      // - 1].
      bool word_start =
          t == 0 || is_separator(text[t - 1]) ||
          (text[t] >= 'A' && text[t] <= 'Z' && text[t - 1] >= 'a' && text[t - 1] <= 'z');
      if (adjacent) points += 5;
      if (word_start) points += 8;
      if (t == 0) points += 4;
      // For "lock" against "Lock" the first letter earns 1 + 8 + 4 = 13 and the other three 1 + 5
      // = 6 each, 31 in all. Scaled at the end that is 124, while "Lock all vaults" loses 15 / 8 =
      // 1 for its length and gets 123.
      m.score += points;
      if (adjacent && !m.marks.empty())
        m.marks.back().end = static_cast<std::uint32_t>(t + tc.size());
      else
        m.marks.push_back(
            {static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(t + tc.size())});
      last_match_end = t + tc.size();
      q += qc.size();
    }
    t += tc.size();
  }
  if (q < query.size()) return std::nullopt;
  // Shorter texts win ties: "Lock" over "Lock all vaults" for "lock".
  m.score = m.score * 4 - static_cast<int>(std::min<std::size_t>(text.size(), 64)) / 8;
  return m;
}

// ---- command palette

namespace {

// The Recent ranking's bonus per place a pick is newer than the oldest one kept.
constexpr int kRecentWeight = 3;

// In the Recent ranking the group is searched along with the label, as in "Vault: Lock".
std::string palette_text(const Action& a, PaletteRanking ranking) {
  if (ranking == PaletteRanking::Recent && !a.group.empty()) return a.group + ": " + a.label;
  return a.label;
}

const Icon& check_icon() {
  static const Icon icon = Icon::svg(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="black" )"
      R"(stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)"
      R"(<path d="M5 12.5l4.5 4.5L19 7"/></svg>)");
  return icon;
}

}  // namespace

CommandPalette::CommandPalette(std::shared_ptr<ActionSet> actions, PaletteRanking ranking)
    : actions_(std::move(actions)),
      ranking_(ranking),
      revision_(actions_ ? actions_->revision() : 0) {}

// Passing the set already held only checks its revision, so the highlight stays put unless the set
// has changed. A null set is accepted and lists no commands.
void CommandPalette::take(std::shared_ptr<ActionSet> actions) {
  if (actions != actions_) {
    actions_ = std::move(actions);
    revision_ = 0;  // another set: place the rows anew
  }
  follow_set();
}

// view() and events() call this first, so neither works with a highlight from an older revision. A
// closed palette only notes the revision, because open() places the highlight itself.
void CommandPalette::follow_set() {
  if (!actions_ || actions_->revision() == revision_) return;
  revision_ = actions_->revision();
  if (open_) rehighlight(highlighted_);
}

// Starts over even if the palette is already open. The new serial goes into the filter field's
// key, so the old field and its text are not reused. The query is cleared before rehighlight(),
// which reads it through rows().
void CommandPalette::open() {
  open_ = true;
  query_.clear();
  ++serial_;
  filter_ = {};  // the new field takes the focus, also when the palette was open already
  if (actions_) revision_ = actions_->revision();
  rehighlight(std::nullopt);
}

void CommandPalette::close() {
  open_ = false;
  overlay_ = {};
  filter_ = {};
  drawn_rows_.clear();
}

// The Recent ranking ignores white space and case in the query, so "Lo ck" becomes "lock".
// BestMatch takes the query as typed, and a space in it must find a space in the text.
std::string CommandPalette::pattern() const {
  if (ranking_ == PaletteRanking::BestMatch) return query_;
  std::string squeezed;
  squeezed.reserve(query_.size());
  for (std::size_t at = 0; at < query_.size();) {
    const text::CodePoint c = text::next(std::string_view(query_).substr(at));
    if (!text::is_white_space(c)) squeezed.append(query_, at, c.length);
    at += c.length;
  }
  return std::string(text::to_lower(squeezed).view());
}

// Worked out anew on each call from the set, the query and the recent picks, so drawing and key
// handling see the same order. BestMatch sorts by score and keeps the set's order while the query
// is empty. Recent lists enabled actions first, then weighs score and recency together.
std::vector<CommandPalette::Row> CommandPalette::rows() const {
  std::vector<Row> out;
  if (!actions_) return out;
  const std::string pat = pattern();
  for (const Action& a : actions_->actions()) {
    if (auto m = fuzzy_match(pat, palette_text(a, ranking_))) {
      // No query matches everything alike, however long the label.
      if (pat.empty() && ranking_ == PaletteRanking::Recent) m->score = 0;
      out.push_back({a.id, std::move(*m)});
    }
  }
  if (ranking_ == PaletteRanking::BestMatch) {
    if (!query_.empty())
      std::stable_sort(out.begin(), out.end(),
                       [](const Row& a, const Row& b) { return a.match.score > b.match.score; });
    return out;
  }
  const auto place = [&](std::uint32_t action) {
    return static_cast<std::size_t>(std::ranges::find(recent_, action) - recent_.begin());
  };
  const auto key = [&](const Row& r) {
    const std::size_t at = place(r.action);
    // The newest pick is at place 0, and an action not in recent_ comes one place after the oldest
    // pick. Each place is worth 3, less than the 4 that one matching point is worth after scaling,
    // so recency mostly settles close matches. The limit check keeps the unsigned subtraction from
    // wrapping.
    const int bonus = at < kRecentLimit ? kRecentWeight * static_cast<int>(kRecentLimit - at) : 0;
    // Negated so that the best row has the lowest key: score 124 with bonus 6 gives -130 and sorts
    // before -124.
    return -r.match.score - bonus;
  };
  std::stable_sort(out.begin(), out.end(), [&](const Row& a, const Row& b) {
    const bool on_a = actions_->enabled(a.action);
    const bool on_b = actions_->enabled(b.action);
    if (on_a != on_b) return on_a;
    const int key_a = key(a);
    const int key_b = key(b);
    if (key_a != key_b) return key_a < key_b;
    // When neither action is in recent_ the places are equal, and the stable sort keeps the set's
    // order.
    return place(a.action) < place(b.action);
  });
  return out;
}

// Keeps the wanted action if it is still listed and usable, otherwise takes the first usable row,
// or none. BestMatch may highlight a disabled row, which pick() then refuses.
void CommandPalette::rehighlight(std::optional<std::uint32_t> keep) {
  // keep is a copy, so a caller can pass highlighted_ itself although it is cleared here.
  highlighted_.reset();
  const auto usable = [&](const Row& r) {
    return ranking_ == PaletteRanking::BestMatch || actions_->enabled(r.action);
  };
  const auto list = rows();
  if (keep) {
    for (const Row& r : list)
      if (r.action == *keep && usable(r)) {
        highlighted_ = keep;
        return;
      }
  }
  for (const Row& r : list)
    if (usable(r)) {
      highlighted_ = r.action;
      return;
    }
}

void CommandPalette::view(Builder& b, WidgetId parent) {
  if (!open_) return;
  follow_set();
  Style layer;
  layer.background = Paint::of(Role::Backdrop, 0.5f);
  layer.padding = Edges{16, 16, 56, 16};
  layer.align = Align::Center;
  overlay_ = b.overlay(parent, layer, true);
  Style card = panel_card(520);
  card.padding = Edges::all(8);
  card.gap = 6;
  WidgetId body = b.column(overlay_, card);
  b.key(Key("palette-filter", serial_));
  // open() clears filter_, so focus is requested on the first frame after it. Later frames must
  // not keep pulling the focus back.
  bool fresh = built_frame_ == 0 || !filter_.valid();
  filter_ = b.text_field(body, {.placeholder = "Type a command", .focus = fresh});
  drawn_rows_.clear();
  auto list = rows();
  if (list.empty()) {
    b.text(body, "No command matches.", TextStyle{}.role(Role::Muted));
  } else {
    // The Recent ranking is left out because its highlight is rightly empty when no listed action
    // is enabled.
    if (ranking_ == PaletteRanking::BestMatch &&
        (!highlighted_ || std::none_of(list.begin(), list.end(),
                                       [&](const Row& r) { return r.action == *highlighted_; })))
      highlighted_ = list.front().action;
    // Twenty commands with descriptions are taller than a small window: the rows scroll.
    b.key("palette-rows");
    WidgetId column = b.scroll(body, Style{}.spacing(2).grow_by(1).fill_width());
    // Labels line up when only some commands have an icon.
    const bool icons = std::ranges::any_of(list, [&](const Row& r) {
      const Action* a = actions_->find(r.action);
      return a && !a->icon.empty();
    });
    Style no_icon;
    no_icon.width = Dim::px(16);
    no_icon.min_width = Dim::px(16);
    for (const Row& r : list) {
      const Action* a = actions_->find(r.action);
      b.key(Key("palette-row", r.action));
      WidgetId row = b.button(column, "",
                              {.look = ButtonLook::Row,
                               .enabled = a->enabled,
                               .chosen = highlighted_ == r.action,
                               .focusable = false},
                              Style{}.pad(Edges::xy(10, 6)).spacing(10).align_items(Align::Center));
      if (!a->icon.empty())
        b.icon(row, a->icon, 16, Paint::of(Role::Muted));
      else if (icons)
        b.column(row, no_icon);
      WidgetId texts = b.column(row, Style{}.grow_by(1).spacing(1));
      TextStyle label;
      if (!a->enabled) label.color = Paint::of(Role::Muted);
      const bool grouped = ranking_ == PaletteRanking::Recent && !a->group.empty();
      // The marks are byte ranges in the text rows() matched, so exactly that text must be drawn
      // or they would land on the wrong letters.
      b.marked_text(texts, palette_text(*a, ranking_), r.match.marks, label);
      if (!a->description.empty()) {
        // Wrapped, so a long one never pushes the shortcut out of the card.
        TextStyle description = TextStyle{}.role(Role::Muted).sized(12);
        description.wrap = true;
        b.text(texts, a->description, description);
      }
      if (a->checked == true) b.icon(row, check_icon(), 16, Paint::of(Role::Text));
      if (!a->group.empty() && !grouped)
        b.text(row, a->group, TextStyle{}.role(Role::Muted).sized(12));
      if (!a->shortcut.empty())
        b.text(row, to_string(a->shortcut), TextStyle{}.role(Role::Muted).sized(12));
      drawn_rows_.emplace_back(row, r.action);
    }
  }
  built_frame_ = b.state().frame_number();
}

// Stops at the ends instead of wrapping: with 3 usable rows and the highlight at index 1, move(8)
// gives clamp(9, 0, 2) = 2.
void CommandPalette::move(int by) {
  auto list = rows();
  // The Recent ranking lists the enabled rows first; the highlight stays among them.
  std::size_t usable = list.size();
  if (ranking_ == PaletteRanking::Recent)
    usable = static_cast<std::size_t>(
        std::ranges::count_if(list, [&](const Row& r) { return actions_->enabled(r.action); }));
  // With no usable row the upper bound below would be -1, which std::clamp does not allow.
  if (usable == 0) return;
  int at = 0;
  for (std::size_t i = 0; i < usable; ++i)
    if (highlighted_ == list[i].action) at = static_cast<int>(i);
  at = std::clamp(at + by, 0, static_cast<int>(usable) - 1);
  highlighted_ = list[static_cast<std::size_t>(at)].action;
}

// Input counts only if the palette was built in the current frame. Events are taken in order until
// the palette closes, so nothing follows a Picked or Closed. Redraw tells the caller that what
// view() draws may have changed.
std::vector<PaletteEvent> CommandPalette::events(const WindowState& state,
                                                 std::span<const Event> events) {
  std::vector<PaletteEvent> out;
  if (!open_ || built_frame_ != state.frame_number() || !state.exists(overlay_)) return out;
  follow_set();
  auto pick = [&](std::uint32_t action) {
    if (!actions_->enabled(action)) return false;
    out.push_back({PaletteEvent::Kind::Picked, action});
    close();
    if (ranking_ == PaletteRanking::Recent) {
      // Erasing before inserting keeps each action in the list once, newest first: picking 2 turns
      // {4, 9, 2} into {2, 4, 9}.
      std::erase(recent_, action);
      recent_.insert(recent_.begin(), action);
      if (recent_.size() > kRecentLimit) recent_.resize(kRecentLimit);
    }
    return true;
  };
  for (const Event& e : events) {
    if (!open_) break;
    if (e.kind == EventKind::Dismissed && e.widget == overlay_) {
      close();
      out.push_back({PaletteEvent::Kind::Closed, 0});
    } else if (e.kind == EventKind::TextChanged && e.widget == filter_) {
      const std::string before = pattern();
      query_.assign(state.text(filter_));
      const std::string now = pattern();
      // An added space or a change of case leaves the pattern as it was, so the highlight must not
      // jump.
      if (ranking_ == PaletteRanking::Recent && now == before) continue;
      // Emptying the query again goes back to the command the highlight was on.
      const bool emptied = ranking_ == PaletteRanking::Recent && now.empty();
      rehighlight(emptied ? highlighted_ : std::nullopt);
      out.push_back({PaletteEvent::Kind::Redraw, 0});
    } else if (e.kind == EventKind::KeyPressed && e.widget == filter_ &&
               e.mods == Modifiers::None) {
      switch (e.key()) {
        case KeyCode::Up:
          move(-1);
          break;
        case KeyCode::Down:
          move(1);
          break;
        case KeyCode::PageUp:
          move(-8);
          break;
        case KeyCode::PageDown:
          move(8);
          break;
        case KeyCode::Enter:
          // A successful pick has closed the palette, so this skips the Redraw below.
          if (highlighted_ && pick(*highlighted_)) continue;
          break;
        default:
          continue;
      }
      out.push_back({PaletteEvent::Kind::Redraw, 0});
    } else if (e.is_primary_click()) {
      for (const auto& [row, action] : drawn_rows_)
        if (row == e.widget) {
          pick(action);
          // pick() may have emptied drawn_rows_ through close(), so the loop must not step on to
          // another row.
          break;
        }
    }
  }
  return out;
}

}  // namespace tovarn::ui
