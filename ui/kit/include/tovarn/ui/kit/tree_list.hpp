#pragma once
// A tree list: nested entries shown as indented rows, each with an expander when it has children,
// one selected row, and rows that can be dragged and take drops.
//
// The owner keeps the `TreeList` (entries, expanded rows, selection) and builds it every frame;
// how a row looks inside is the row builder's, which the tree calls for every row it shows:
//
//   TreeList tree(30, [](Builder& b, TreeRowBuild& row) {
//     row.look.tooltip = "…";                  // adjust the row's own look first,
//     WidgetId at = row.open(b);               // then add the row's widget
//     b.text(at, row.row().label);             // and what it shows
//   });
//   tree.set_items(entries);  tree.set_expanded({16, 18});  tree.set_selected(17);
//   ...view:   tree.view(b, column);
//   ...update: for (const TreeEvent& e : tree.events(state, events)) ...;
//
// Row keys are the owner's: unique within one tree, they key the rows (`tree_row_key`), so a
// row keeps its widget while its key stays, whatever its label or place. A row is shown when
// every entry above it is expanded. The tree follows its own events (a chosen row becomes the
// selected one, an expander click folds or unfolds the row); an owner that keeps these in its
// own state sets them again before the next view.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/id.hpp"

namespace tovarn::ui {

// One entry of a tree: its label, the entries under it, its row key, and a flag the owner gives
// meaning to (the tree hands it to the row's look).
struct TreeItem {
  std::string label{};
  std::vector<TreeItem> children{};
  std::uint64_t key = 0;
  bool flag = false;
  friend bool operator==(const TreeItem&, const TreeItem&) = default;
};

// A shown row, as the row builder sees it.
struct TreeRow {
  std::uint64_t key = 0;
  std::string_view label{};
  std::size_t depth = 0;  // 0 for the top level
  bool selected = false;
  bool expanded = false;
  bool has_children = false;
  bool flag = false;
};

// How a row's own widget looks: its style, its tooltip, and the owner's role and flag for it.
// A row with the flag set is a drag source; every row takes drops.
struct TreeRowLook {
  Style style{};
  std::string tooltip{};
  std::uint32_t role = 0;
  bool flag = false;
};

// One row being built: the row, the look the tree gives it (the builder may change it), and the
// call that adds the row's widget with that look and the tree's expander inside it.
class TreeRowBuild {
 public:
  TreeRowBuild(const TreeRow& row, TreeRowLook given, WidgetId parent)
      : look(std::move(given)), row_(row), parent_(parent) {}
  [[nodiscard]] const TreeRow& row() const { return row_; }
  TreeRowLook look;

  // Adds the row's widget (once; later calls return the same id). The builder adds the row's
  // content under it.
  WidgetId open(Builder& b);
  [[nodiscard]] WidgetId widget() const { return widget_; }
  [[nodiscard]] WidgetId expander() const { return expander_; }

 private:
  const TreeRow& row_;
  WidgetId parent_{};
  WidgetId widget_{};
  WidgetId expander_{};
};

// The key of a row's widget, under the tree's column; its expander is keyed "expander" inside it.
Key tree_row_key(std::uint64_t key);

struct TreeEvent {
  enum class Kind : std::uint8_t {
    Chosen,     // the row was clicked
    Expanded,   // its expander unfolded it
    Collapsed,  // its expander folded it
    Dropped,    // a draggable widget (`dragged`) was dropped on the row
  };
  Kind kind = Kind::Chosen;
  std::uint64_t key = 0;
  WidgetId dragged{};
  friend bool operator==(const TreeEvent&, const TreeEvent&) = default;
};

// A row as last built: its widget and its key.
struct TreeRowId {
  WidgetId widget{};
  std::uint64_t key = 0;
  friend bool operator==(const TreeRowId&, const TreeRowId&) = default;
};

class TreeList {
 public:
  using RowBuilder = std::function<void(Builder&, TreeRowBuild&)>;

  // Rows `row_height` high; without a row builder a row shows its label.
  explicit TreeList(float row_height = 30, RowBuilder row_builder = {},
                    std::vector<TreeItem> items = {});

  [[nodiscard]] const std::vector<TreeItem>& items() const { return items_; }
  void set_items(std::vector<TreeItem> items) {
    items_ = std::move(items);
    ++revision_;
  }
  // How many times the entries were replaced.
  [[nodiscard]] std::uint64_t revision() const { return revision_; }
  [[nodiscard]] const std::vector<std::uint64_t>& expanded() const { return expanded_; }
  void set_expanded(std::vector<std::uint64_t> keys) { expanded_ = std::move(keys); }
  [[nodiscard]] bool is_expanded(std::uint64_t key) const;
  [[nodiscard]] std::optional<std::uint64_t> selected() const { return selected_; }
  void set_selected(std::optional<std::uint64_t> key) { selected_ = key; }
  [[nodiscard]] float row_height() const { return row_height_; }

  // Builds the tree under `parent`: a scrolling column that asks to be as high as its rows and
  // may shrink to three rows (to all of them when it shows fewer). Returns the column.
  WidgetId view(Builder& b, WidgetId parent, const Style& style = {});

  // The rows the last view built, top to bottom.
  [[nodiscard]] std::span<const TreeRowId> rows() const { return drawn_; }

  // What the user did to the tree in this frame, in event order. Nothing when the view did not
  // build it in the last frame; events on rows it did not build are ignored.
  std::vector<TreeEvent> events(const WindowState& state, std::span<const Event> events);

 private:
  void build_rows(Builder& b, WidgetId column, const std::vector<TreeItem>& items,
                  std::size_t depth);

  float row_height_;
  RowBuilder row_builder_;
  std::vector<TreeItem> items_;
  std::uint64_t revision_ = 0;
  std::vector<std::uint64_t> expanded_{};
  std::optional<std::uint64_t> selected_{};
  std::vector<TreeRowId> drawn_{};
  std::vector<TreeRowId> expanders_{};
  WidgetId column_{};
  std::uint64_t built_frame_ = 0;
};

}  // namespace tovarn::ui
