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

// ---- window menu

WindowMenu::WindowMenu(std::shared_ptr<ActionSet> actions,
                       std::vector<std::optional<std::uint32_t>> entries)
    : actions_(std::move(actions)), layout_(std::move(entries)) {}

std::vector<MenuEntry> WindowMenu::entries() const {
  std::vector<MenuEntry> out;
  for (const auto& slot : layout_) {
    if (!slot) {
      out.push_back(MenuEntry::separator());
      continue;
    }
    const Action* a = actions_->find(*slot);
    if (!a) continue;
    MenuEntry e = MenuEntry::item(a->id, a->label);
    e.icon = a->icon;
    e.enabled = a->enabled;
    e.checked = a->checked;
    if (!a->shortcut.empty()) e.shortcut = to_string(a->shortcut);
    out.push_back(std::move(e));
  }
  return out;
}

WidgetId WindowMenu::view(Builder& b, WidgetId parent) {
  button_ =
      square_icon_button(b, parent, icons::menu(), "Menu", 18,
                         {.look = ButtonLook::Flat, .chosen = menu_.is_open(), .focusable = false});
  if (menu_.is_open()) {
    // Entries follow the action set's current state while the menu is open.
    auto now = entries();
    if (now != menu_.entries()) menu_.open(std::move(now), MenuAnchor::below(button_));
    menu_.view(b, parent);
  }
  return button_;
}

std::vector<std::uint32_t> WindowMenu::events(const WindowState& state,
                                              std::span<const Event> events) {
  std::vector<std::uint32_t> out;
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
      bool word_start =
          t == 0 || is_separator(text[t - 1]) ||
          (text[t] >= 'A' && text[t] <= 'Z' && text[t - 1] >= 'a' && text[t - 1] <= 'z');
      if (adjacent) points += 5;
      if (word_start) points += 8;
      if (t == 0) points += 4;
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

CommandPalette::CommandPalette(std::shared_ptr<ActionSet> actions) : actions_(std::move(actions)) {}

void CommandPalette::open() {
  open_ = true;
  query_.clear();
  highlighted_.reset();
  ++serial_;
}

void CommandPalette::close() {
  open_ = false;
  overlay_ = {};
  filter_ = {};
  drawn_rows_.clear();
}

std::vector<CommandPalette::Row> CommandPalette::rows() const {
  std::vector<Row> out;
  for (const Action& a : actions_->actions()) {
    if (auto m = fuzzy_match(query_, a.label)) out.push_back({a.id, std::move(*m)});
  }
  if (!query_.empty())
    std::stable_sort(out.begin(), out.end(),
                     [](const Row& a, const Row& b) { return a.match.score > b.match.score; });
  return out;
}

void CommandPalette::view(Builder& b, WidgetId parent) {
  if (!open_) return;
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
  bool fresh = built_frame_ == 0 || !filter_.valid();
  filter_ = b.text_field(body, {.placeholder = "Type a command", .focus = fresh});
  drawn_rows_.clear();
  auto list = rows();
  if (list.empty()) {
    b.text(body, "No command matches.", TextStyle{}.role(Role::Muted));
  } else {
    if (!highlighted_ || std::none_of(list.begin(), list.end(),
                                      [&](const Row& r) { return r.action == *highlighted_; }))
      highlighted_ = list.front().action;
    WidgetId column = b.column(body, Style{}.spacing(2));
    for (const Row& r : list) {
      const Action* a = actions_->find(r.action);
      b.key(Key("palette-row", r.action));
      WidgetId row = b.button(column, "",
                              {.look = ButtonLook::Row,
                               .enabled = a->enabled,
                               .chosen = highlighted_ == r.action,
                               .focusable = false},
                              Style{}.pad(Edges::xy(10, 6)).spacing(10).align_items(Align::Center));
      if (!a->icon.empty()) b.icon(row, a->icon, 16, Paint::of(Role::Muted));
      WidgetId texts = b.column(row, Style{}.grow_by(1).spacing(1));
      TextStyle label;
      if (!a->enabled) label.color = Paint::of(Role::Muted);
      b.marked_text(texts, a->label, r.match.marks, label);
      if (!a->description.empty())
        b.text(texts, a->description, TextStyle{}.role(Role::Muted).sized(12));
      if (!a->group.empty()) b.text(row, a->group, TextStyle{}.role(Role::Muted).sized(12));
      if (!a->shortcut.empty())
        b.text(row, to_string(a->shortcut), TextStyle{}.role(Role::Muted).sized(12));
      drawn_rows_.emplace_back(row, r.action);
    }
  }
  built_frame_ = b.state().frame_number();
}

void CommandPalette::move(int by) {
  auto list = rows();
  if (list.empty()) return;
  int at = 0;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (highlighted_ == list[i].action) at = static_cast<int>(i);
  at = std::clamp(at + by, 0, static_cast<int>(list.size()) - 1);
  highlighted_ = list[static_cast<std::size_t>(at)].action;
}

std::vector<PaletteEvent> CommandPalette::events(const WindowState& state,
                                                 std::span<const Event> events) {
  std::vector<PaletteEvent> out;
  if (!open_ || built_frame_ != state.frame_number() || !state.exists(overlay_)) return out;
  auto pick = [&](std::uint32_t action) {
    if (!actions_->enabled(action)) return false;
    out.push_back({PaletteEvent::Kind::Picked, action});
    close();
    return true;
  };
  for (const Event& e : events) {
    if (!open_) break;
    if (e.kind == EventKind::Dismissed && e.widget == overlay_) {
      close();
      out.push_back({PaletteEvent::Kind::Redraw, 0});
    } else if (e.kind == EventKind::TextChanged && e.widget == filter_) {
      query_.assign(state.text(filter_));
      highlighted_.reset();
      auto list = rows();
      if (!list.empty()) highlighted_ = list.front().action;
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
          break;
        }
    }
  }
  return out;
}

}  // namespace tovarn::ui
