// The tree list and the breadcrumb, driven headless: rows by key, folding, choosing, drops, the
// row builder's look, and the crumbs chosen.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tovarn/ui/kit/breadcrumb.hpp"
#include "tovarn/ui/kit/tree_list.hpp"
#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::ui {
namespace {

using testing::Driver;
using testing::Widget;
using Kind_ = TreeEvent::Kind;

// Work (1) > Plans (2) > 2024 (3), and Home (4) beside Work.
std::vector<TreeItem> sample() {
  // Keys are unique across the whole tree, not just per level, because rows, folding and selection
  // are all addressed by key alone. Home lacks the flag, which lets a test compare flagged with
  // unflagged rows.
  return {{.label = "Work",
           .children = {{.label = "Plans",
                         .children = {{.label = "2024", .children = {}, .key = 3, .flag = true}},
                         .key = 2,
                         .flag = true}},
           .key = 1,
           .flag = true},
          {.label = "Home", .children = {}, .key = 4, .flag = false}};
}

// The driver's callbacks capture `this`, so the members they use are declared before the driver:
// they exist when it is made and are destroyed after it.
struct Tree {
  TreeList tree{30, {}, sample()};
  // False leaves the tree out of the view, while the update callback still asks it for events.
  bool build = true;
  // Replaced on each update, never appended to, so a test sees just the last frame's events.
  std::vector<TreeEvent> got;
  Driver d{[this](Builder& b) {
             b.key("drag me");
             b.button(b.root(), "Note", {.draggable = true});
             if (build) tree.view(b, b.root());
           },
           [this](WindowState& s, std::span<const Event> events) { got = tree.events(s, events); }};
  Tree() { d.frame(); }
  // Yields an empty widget instead of failing when the row is not built, so tests can check for
  // absence.
  Widget row(std::uint64_t key) const { return d.try_find(tree_row_key(key)); }
  std::vector<std::uint64_t> shown() const {
    std::vector<std::uint64_t> keys;
    for (const TreeRowId& r : tree.rows()) keys.push_back(r.key);
    return keys;
  }
};

TEST(TreeList, ShowsTheRowsOfExpandedEntriesOnlyAndAsksForTheirHeight) {
  Tree t;
  EXPECT_EQ(t.shown(), (std::vector<std::uint64_t>{1, 4}));
  EXPECT_TRUE(t.row(1));
  EXPECT_FALSE(t.row(2));
  const Widget column = t.d.find(tree_row_key(1)).parent();
  // Two rows of 30 px.
  EXPECT_EQ(column.style().max_height, Dim::px(60));
  EXPECT_EQ(column.style().min_height, Dim::px(60));  // fewer than three rows: all of them

  // Both keys are needed to reach 2024 (3): its row shows only while Work and Plans are both open.
  t.tree.set_expanded({1, 2});
  t.d.frame();
  EXPECT_EQ(t.shown(), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  // Four rows of 30 px; the minimum below stops at three of them, 90 px. The handle taken before
  // the change reads the new style.
  EXPECT_EQ(column.style().max_height, Dim::px(120));
  EXPECT_EQ(column.style().min_height, Dim::px(90));  // it may shrink to three rows
  // Rows keep their widgets while their keys stay, whatever else changes.
  const WidgetId plans = t.row(2).id();
  // The same keys under a new label. Row 2 is still found afterwards, so replacing the items also
  // keeps Work expanded.
  std::vector<TreeItem> renamed = sample();
  renamed[0].children[0].label = "Ideas";
  t.tree.set_items(renamed);
  t.d.frame();
  EXPECT_EQ(t.row(2).id(), plans);
  EXPECT_TRUE(t.d.try_find_text("Ideas"));
}

TEST(TreeList, ReportsChoosingFoldingAndDropsAndFollowsThem) {
  Tree t;
  t.d.click(t.row(1).descendant(Kind::Button));  // the expander
  t.d.frame();
  EXPECT_EQ(t.got, (std::vector<TreeEvent>{{Kind_::Expanded, 1, {}}}));
  EXPECT_TRUE(t.tree.is_expanded(1));
  // The tree already counts entry 1 as expanded; a further frame is run before the new child row
  // is looked up.
  t.d.frame();
  ASSERT_TRUE(t.row(2));
  EXPECT_EQ(t.d.find(Key("expander")).tooltip(), "Collapse");

  // Three inputs go into a single frame and must come out as three events in the same order.
  t.d.click(t.row(2));
  t.d.drop(t.row(4), t.d.find("drag me"));
  t.d.click(t.row(1).descendant(Kind::Button));
  t.d.frame();
  // For a drop, the key names the row dropped on and the last field the widget that was dragged.
  EXPECT_EQ(t.got, (std::vector<TreeEvent>{{Kind_::Chosen, 2, {}},
                                           {Kind_::Dropped, 4, t.d.find("drag me").id()},
                                           {Kind_::Collapsed, 1, {}}}));
  // Folding Work hides the chosen row but does not clear the selection.
  EXPECT_EQ(t.tree.selected(), 2U);
  t.d.frame();
  EXPECT_EQ(t.shown(), (std::vector<std::uint64_t>{1, 4}));
}

TEST(TreeList, RowsShowSelectionDragAndDropAsTheirLookSays) {
  Tree t;
  t.tree.set_selected(4);
  t.d.frame();
  EXPECT_TRUE(t.row(4).chosen());
  EXPECT_FALSE(t.row(1).chosen());
  // Dragging follows the item's flag, while both rows accept drops, flagged or not.
  EXPECT_TRUE(t.row(1).draggable());  // flagged
  EXPECT_FALSE(t.row(4).draggable());
  EXPECT_TRUE(t.row(1).drop_target());
  EXPECT_TRUE(t.row(4).drop_target());
  EXPECT_EQ(t.row(4).style().height, Dim::px(30));
}

TEST(TreeList, ARowBuilderSetsTheLookAndTheContent) {
  std::vector<std::uint64_t> built;
  // The look is adjusted before `open`, which gives the id of the row to put content in.
  TreeList tree(24, [&](Builder& b, TreeRowBuild& row) {
    built.push_back(row.row().key);
    row.look.tooltip = "tip " + std::string(row.row().label);
    row.look.style.radius = 6;
    // Overrides the item's own flag: Work is flagged in the sample, yet its row ends up not
    // draggable.
    row.look.flag = false;
    const WidgetId at = row.open(b);
    EXPECT_EQ(row.open(b), at);  // once
    b.text(at, row.row().selected ? "[" + std::string(row.row().label) + "]" : "plain");
  });
  tree.set_items(sample());
  tree.set_selected(1);
  Driver d([&](Builder& b) { tree.view(b, b.root()); });
  d.frame();
  EXPECT_EQ(built, (std::vector<std::uint64_t>{1, 4}));
  const Widget work = d.find(tree_row_key(1));
  EXPECT_EQ(work.tooltip(), "tip Work");
  EXPECT_EQ(work.style().radius, 6);
  // The builder touched only the radius, so the height is still the 24 given to the list.
  EXPECT_EQ(work.style().height, Dim::px(24));
  EXPECT_FALSE(work.draggable());
  EXPECT_TRUE(d.try_find_text("[Work]"));
  EXPECT_TRUE(d.try_find_text("plain"));
}

TEST(TreeList, YieldsNothingWhenNotBuiltOrForRowsItDidNotBuild) {
  Tree t;
  // Made by hand and passed straight to `events`, so the same click can be replayed after the row
  // has gone.
  const Event click{.kind = EventKind::Click, .widget = t.row(1).id()};
  EXPECT_EQ(t.tree.events(t.d.state(), std::span(&click, 1)).size(), 1U);
  t.build = false;
  t.d.frame();  // a view without the tree: its old row ids say nothing any more
  EXPECT_TRUE(t.tree.events(t.d.state(), std::span(&click, 1)).empty());
  t.build = true;
  t.d.frame();
  // A click on a widget outside the tree reaches `events` too and must be ignored.
  t.d.click(t.d.find("drag me"));
  t.d.frame();
  EXPECT_TRUE(t.got.empty());
}

struct Trail {
  Breadcrumb trail{"Folder", {"All notes", "Work", "Plans"}};
  std::vector<std::size_t> got;
  Driver d{
      [this](Builder& b) { trail.view(b, b.root()); },
      [this](WindowState& s, std::span<const Event> events) { got = trail.events(s, events); }};
  Trail() { d.frame(); }
};

TEST(Breadcrumb, ShowsTheCrumbsInOrderTheLastInBold) {
  Trail t;
  const Widget row = t.d.find(crumb_key(0)).parent();
  EXPECT_EQ(row.tooltip(), "Folder");
  std::vector<std::string> shown;
  // The row also holds the separators between crumbs, so only the buttons are collected.
  for (const Widget& w : row.children())
    if (w.kind() == Kind::Button) shown.emplace_back(w.descendant(Kind::Text).text());
  EXPECT_EQ(shown, (std::vector<std::string>{"All notes", "Work", "Plans"}));
  EXPECT_EQ(t.d.find(crumb_key(2)).descendant(Kind::Text).text_style()->weight, 700);
  EXPECT_EQ(t.d.find(crumb_key(0)).descendant(Kind::Text).text_style()->weight, 400);
  EXPECT_TRUE(t.d.try_find_text("\u203a"));
}

TEST(Breadcrumb, ReportsEachCrumbChosenTheLastOneToo) {
  Trail t;
  t.d.click(t.d.find(crumb_key(1)));
  t.d.click(t.d.find(crumb_key(2)));
  t.d.frame();
  // Crumbs are reported by position from 0: 1 is Work, 2 is Plans.
  EXPECT_EQ(t.got, (std::vector<std::size_t>{1, 2}));
  t.trail.set_crumbs({"All notes"});
  t.d.frame();
  EXPECT_FALSE(t.d.try_find(crumb_key(1)));
  // A single crumb has nothing to be separated from, so the sign goes as well.
  EXPECT_FALSE(t.d.try_find_text("\u203a"));
  t.d.frame();
  EXPECT_TRUE(t.got.empty());
}

}  // namespace
}  // namespace tovarn::ui
