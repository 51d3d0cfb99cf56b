#pragma once
// Context and popup menus, the window menu over an action set, and the command palette.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovarn/ui/actions.hpp"
#include "tovarn/ui/builder.hpp"

namespace tovarn::ui {

struct MenuResult {
  enum class Kind : std::uint8_t { Chosen, Closed };
  Kind kind = Kind::Closed;
  std::uint32_t id = 0;
  friend bool operator==(const MenuResult&, const MenuResult&) = default;
};

// A context menu at the pointer, or a popup below a widget. Opening it again while it is open
// moves it (a second right click elsewhere).
class PopupMenu {
 public:
  void open(std::vector<MenuEntry> entries, MenuAnchor anchor);
  void close();
  [[nodiscard]] bool is_open() const { return open_; }
  [[nodiscard]] const std::vector<MenuEntry>& entries() const { return entries_; }

  void view(Builder& b, WidgetId parent);
  // The entry chosen or the menu closed; either closes it.
  std::vector<MenuResult> events(const WindowState& state, std::span<const Event> events);

 private:
  bool open_ = false;
  std::uint64_t serial_ = 0;
  std::vector<MenuEntry> entries_{};
  MenuAnchor anchor_{};
  WidgetId drawn_{};
};

// What a menu built over an action set holds, before it becomes the toolkit's entries.
struct MenuItem {
  enum class Type : std::uint8_t { Action, Separator, Submenu, Plain };
  Type type = Type::Action;
  std::uint32_t id = 0;  // the action's, or a plain item's own
  std::string label{};   // a submenu's or a plain item's
  std::vector<MenuItem> children{};

  static MenuItem action(std::uint32_t id) { return {Type::Action, id, {}, {}}; }
  static MenuItem separator() { return {Type::Separator, 0, {}, {}}; }
  static MenuItem submenu(std::string label, std::vector<MenuItem> items) {
    return {Type::Submenu, 0, std::move(label), std::move(items)};
  }
  static MenuItem plain(std::uint32_t id, std::string label) {
    return {Type::Plain, id, std::move(label), {}};
  }
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// The toolkit's entries for `items`: an action takes its label, icon, shortcut text, check mark
// and enabled flag and carries its id (a disabled one is shown but cannot be chosen); an id the
// set does not hold is left out.
[[nodiscard]] std::vector<MenuEntry> menu_from_items(const ActionSet& actions,
                                                     std::span<const MenuItem> items);

// The window menu: a menu button whose entries are actions of a set (and separators).
class WindowMenu {
 public:
  WindowMenu(std::shared_ptr<ActionSet> actions, std::vector<std::optional<std::uint32_t>> entries);

  WidgetId view(Builder& b, WidgetId parent);
  // The ids of the actions chosen in the menu (only enabled ones can be chosen).
  std::vector<std::uint32_t> events(const WindowState& state, std::span<const Event> events);
  // Drops what was drawn (the window closed or the page changed).
  void reset();
  [[nodiscard]] bool is_open() const { return menu_.is_open(); }

 private:
  std::vector<MenuEntry> entries() const;
  std::shared_ptr<ActionSet> actions_{};
  std::vector<std::optional<std::uint32_t>> layout_{};
  WidgetId button_{};
  PopupMenu menu_;
};

// Fuzzy matching: the query's characters in order in the text, case folded for ASCII. Runs of
// adjacent letters and letters at word starts score higher.
struct FuzzyMatch {
  int score = 0;
  std::vector<TextMark> marks{};
};
std::optional<FuzzyMatch> fuzzy_match(std::string_view query, std::string_view text);

struct PaletteEvent {
  // Closed: dismissed without a pick.
  enum class Kind : std::uint8_t { Picked, Redraw, Closed };
  Kind kind = Kind::Redraw;
  std::uint32_t action = 0;
  friend bool operator==(const PaletteEvent&, const PaletteEvent&) = default;
};

// How the palette orders its rows and where it keeps the highlight.
enum class PaletteRanking : std::uint8_t {
  // Best match first, the set's order among equals, on the query as typed; the highlight starts
  // on the first row.
  BestMatch,
  // For windows whose users come back to a few commands. The query is matched without its white
  // space and lower-cased, against "group: label" where an action has a group. Enabled rows come
  // first, then by the score plus a bonus for the last commands picked (3 × (8 − place): 24 for
  // the latest), then by that place, then in the set's order. The highlight never rests on a
  // disabled row, returns to the command it was on when the query is emptied again, and stays on
  // its command when the set changes.
  Recent,
};

// The command palette: a filter field over the actions of a set, best matches first. Rows show
// the label with the matched letters marked, a check mark, the group, the shortcut and the
// description; disabled rows are listed but cannot be picked.
class CommandPalette {
 public:
  // Without a set it lists nothing until it takes one.
  explicit CommandPalette(std::shared_ptr<ActionSet> actions = nullptr,
                          PaletteRanking ranking = PaletteRanking::BestMatch);
  // Lists `actions` from now on; with the same set whose revision moved, it filters again with
  // the same query and keeps the highlighted command where the ranking says so. The view does
  // this by itself for the set it holds.
  void take(std::shared_ptr<ActionSet> actions);

  void open();
  void close();
  [[nodiscard]] bool is_open() const { return open_; }
  [[nodiscard]] const std::string& query() const { return query_; }

  void view(Builder& b, WidgetId parent);
  // Picked actions (a click or Enter on an enabled entry; the palette closes) and changes that
  // only need a redraw (typing, moving the highlight, closing).
  std::vector<PaletteEvent> events(const WindowState& state, std::span<const Event> events);

  struct Row {
    std::uint32_t action{};
    FuzzyMatch match{};
  };
  [[nodiscard]] std::vector<Row> rows() const;
  [[nodiscard]] std::optional<std::uint32_t> highlighted() const { return highlighted_; }
  // The last actions picked, the latest first, without repeats; kept by the Recent ranking only.
  static constexpr std::size_t kRecentLimit = 8;
  [[nodiscard]] const std::vector<std::uint32_t>& recent() const { return recent_; }

 private:
  void move(int by);
  // The query as the ranking matches it.
  [[nodiscard]] std::string pattern() const;
  // Puts the highlight on `keep` when it is listed (and enabled, for Recent), else where the
  // ranking starts it.
  void rehighlight(std::optional<std::uint32_t> keep);
  // Takes up a new revision of the set.
  void follow_set();
  std::shared_ptr<ActionSet> actions_{};
  PaletteRanking ranking_ = PaletteRanking::BestMatch;
  std::uint64_t revision_ = 0;  // of the set, when the rows were last placed
  std::vector<std::uint32_t> recent_{};
  bool open_ = false;
  std::uint64_t serial_ = 0;
  std::string query_{};
  std::optional<std::uint32_t> highlighted_{};  // an action id, kept while the set changes
  WidgetId overlay_{};
  WidgetId filter_{};
  std::vector<std::pair<WidgetId, std::uint32_t>> drawn_rows_{};
  std::uint64_t built_frame_ = 0;
};

}  // namespace tovarn::ui
