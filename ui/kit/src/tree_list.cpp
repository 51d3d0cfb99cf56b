/*
 * Draws a tree as a flat, scrolling list of rows and turns clicks and drops on them into tree
 * events. view() sizes the column from the expanded entries, then build_rows() walks the items and
 * records which widget stands for which key. events() looks the clicked widget up in those records
 * and updates the selection or the expanded keys, which show when view() next runs. It must follow
 * a view() of the same frame.
 */
#include "tovarn/ui/kit/tree_list.hpp"

#include <algorithm>

namespace tovarn::ui {

namespace {

// One level's indent, and also the size of the expander and of the blank that replaces it on a
// leaf, so that labels at one depth line up. At depth 2 the indent column is 32 wide.
constexpr float kIndent = 16;

// The icon is made once, on the first call, and the reference stays good for later frames.
const Icon& chevron_right() {
  static const Icon icon = Icon::svg(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" )"
      R"(stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M9 6l6 6-6 6"/>)"
      R"(</svg>)");
  return icon;
}

const Icon& chevron_down() {
  static const Icon icon = Icon::svg(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" )"
      R"(stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M6 9l6 6 6-6"/>)"
      R"(</svg>)");
  return icon;
}

// The rows a tree shows: every entry whose ancestors are all expanded.
std::size_t shown_rows(const TreeList& tree, const std::vector<TreeItem>& items) {
  std::size_t n = 0;
  for (const TreeItem& item : items) {
    ++n;
    // This has to be the same test that build_rows() descends by, or the column's height would not
    // fit the rows drawn. An expanded entry with two leaves counts as 3.
    if (!item.children.empty() && tree.is_expanded(item.key)) n += shown_rows(tree, item.children);
  }
  return n;
}

}  // namespace

Key tree_row_key(std::uint64_t key) {
  return Key("tree row", key);
}

// Builds the row's button on the first call and hands back the same widget after that. Changes to
// look must come before the first call, as later ones are not read here.
WidgetId TreeRowBuild::open(Builder& b) {
  if (widget_.valid()) return widget_;
  if (!look.tooltip.empty()) b.tooltip(look.tooltip);
  b.key(tree_row_key(row_.key));
  b.drop_target();
  widget_ = b.button(parent_, "",
                     {.look = ButtonLook::Row,
                      .chosen = row_.selected,
                      .focusable = false,
                      .draggable = look.flag},
                     look.style);
  // The indent and the expander sit inside the row, so the whole line is the row's to click.
  if (row_.depth > 0)
    b.column(widget_, Style{}.fixed_width(kIndent * static_cast<float>(row_.depth)).shrink_by(0));
  if (row_.has_children) {
    b.key("expander");
    b.tooltip(row_.expanded ? "Collapse" : "Expand");
    expander_ = b.button(widget_, "", {.look = ButtonLook::Flat, .focusable = false},
                         Style{}.fixed_width(kIndent).fixed_height(kIndent).shrink_by(0));
    b.icon(expander_, row_.expanded ? chevron_down() : chevron_right(), 14, Paint::of(Role::Muted));
  } else {
    b.column(widget_, Style{}.fixed_width(kIndent).shrink_by(0));
  }
  return widget_;
}

TreeList::TreeList(float row_height, RowBuilder row_builder, std::vector<TreeItem> items)
    : row_height_(row_height), row_builder_(std::move(row_builder)), items_(std::move(items)) {}

bool TreeList::is_expanded(std::uint64_t key) const {
  return std::ranges::find(expanded_, key) != expanded_.end();
}

WidgetId TreeList::view(Builder& b, WidgetId parent, const Style& style) {
  const auto rows = static_cast<float>(shown_rows(*this, items_));
  Style column = style;
  // The caller's height limits are replaced. With rows 20 high, ten rows give a maximum of 200 and
  // a minimum of 60, while a single row gives 20 for both and an empty tree 0.
  column.max_height = Dim::px(rows * row_height_);
  column.min_height = Dim::px(std::min(rows, 3.0f) * row_height_);
  column_ = b.scroll(parent, column);
  drawn_.clear();
  expanders_.clear();
  build_rows(b, column_, items_, 0);
  built_frame_ = b.state().frame_number();
  return column_;
}

// Children go into the same column right after their parent, and only depth sets them apart.
// Expansion is looked up by key, so items sharing a key open and close together.
void TreeList::build_rows(Builder& b, WidgetId column, const std::vector<TreeItem>& items,
                          std::size_t depth) {
  for (const TreeItem& item : items) {
    const TreeRow row{.key = item.key,
                      .label = item.label,
                      .depth = depth,
                      .selected = selected_ == item.key,
                      .expanded = !item.children.empty() && is_expanded(item.key),
                      .has_children = !item.children.empty(),
                      .flag = item.flag};
    TreeRowLook look{.style = Style{}
                                  .fixed_height(row_height_)
                                  .shrink_by(0)
                                  .pad(Edges::xy(6, 0))
                                  .spacing(6)
                                  .align_items(Align::Center),
                     .tooltip = {},
                     .role = 0,
                     .flag = item.flag};
    TreeRowBuild build(row, std::move(look), column);
    if (row_builder_) row_builder_(b, build);
    // A row builder that did not open the row, or no builder at all, leaves the plain label row to
    // be built here.
    if (!build.widget().valid()) {
      const WidgetId at = build.open(b);
      b.text(b.column(at, Style{}.grow_by(1)), item.label, TextStyle{}.elided());
    }
    drawn_.push_back({build.widget(), item.key});
    if (build.expander().valid()) expanders_.push_back({build.expander(), item.key});
    if (row.expanded) build_rows(b, column, item.children, depth + 1);
  }
}

std::vector<TreeEvent> TreeList::events(const WindowState& state, std::span<const Event> events) {
  std::vector<TreeEvent> out;
  // The recorded widgets count only for the frame they were built in, so a stale or missing column
  // yields no events.
  if (!column_.valid() || built_frame_ != state.frame_number() || !state.exists(column_))
    return out;
  auto find = [](const std::vector<TreeRowId>& rows, WidgetId w) -> const TreeRowId* {
    auto it = std::ranges::find(rows, w, &TreeRowId::widget);
    return it == rows.end() ? nullptr : &*it;
  };
  for (const Event& e : events) {
    if (e.is_primary_click()) {
      // Expanders are tried first, so a click on one toggles the entry and leaves the selection
      // alone. The state is read per event: two clicks on a closed entry in one batch report
      // Expanded, then Collapsed.
      if (const TreeRowId* ex = find(expanders_, e.widget)) {
        if (is_expanded(ex->key)) {
          std::erase(expanded_, ex->key);
          out.push_back({TreeEvent::Kind::Collapsed, ex->key, {}});
        } else {
          expanded_.push_back(ex->key);
          out.push_back({TreeEvent::Kind::Expanded, ex->key, {}});
        }
      } else if (const TreeRowId* row = find(drawn_, e.widget)) {
        selected_ = row->key;
        out.push_back({TreeEvent::Kind::Chosen, row->key, {}});
      }
    } else if (e.kind == EventKind::Dropped) {
      if (const TreeRowId* row = find(drawn_, e.widget))
        out.push_back({TreeEvent::Kind::Dropped, row->key, e.other});
    }
  }
  return out;
}

}  // namespace tovarn::ui
