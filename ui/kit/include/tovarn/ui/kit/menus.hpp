#pragma once
// Context and popup menus, the window menu over an action set, and the command palette.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
  enum class Kind : std::uint8_t { Picked, Redraw };
  Kind kind = Kind::Redraw;
  std::uint32_t action = 0;
  friend bool operator==(const PaletteEvent&, const PaletteEvent&) = default;
};

// The command palette: a filter field over the actions of a set, best matches first.
class CommandPalette {
 public:
  explicit CommandPalette(std::shared_ptr<ActionSet> actions);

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

 private:
  void move(int by);
  std::shared_ptr<ActionSet> actions_{};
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
