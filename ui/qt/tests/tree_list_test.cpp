// The tree list and the breadcrumb on real widgets: rows drawn whole at their height, an
// expander click unfolds and folds a row, a click on a row chooses it, and a crumb reports its
// index through Qt.

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "main_env.hpp"
#include "surface_impl.hpp"
#include "tovarn/ui/kit/breadcrumb.hpp"
#include "tovarn/ui/kit/tree_list.hpp"

namespace tovarn::ui::qt {
namespace {

using test::application;
using test::settle;

// Drives TreeList and Breadcrumb through real Qt widgets: a view lambda builds them on a Surface,
// QTest clicks the resulting widgets, and the next frame hands the queued events to the update
// lambda, which collects them for comparison. Widgets are found by their label text, then by
// walking up or down the Qt parent chain. A click therefore shows its effect only after another
// frame has run. The tests cover folding and choosing, the height the tree takes in its window,
// and the widget a right click reports.
const Icon& folder_icon() {
  static const Icon icon = Icon::svg(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" )"
      R"(stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M3 6.5a1.5 )"
      R"(1.5 0 0 1 1.5-1.5h4.6l2 2.5h8.4a1.5 1.5 0 0 1 1.5 1.5v9a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 )"
      R"(1.5 0 0 1 3 18z"/></svg>)");
  return icon;
}

TEST(TreeListQt, RowsFoldUnfoldAndAreChosenThroughQt) {
  application();
  TreeList tree(30, [](Builder& b, TreeRowBuild& row) {
    // The look is set before open, which returns the id that the icon and texts are placed under.
    row.look.style.radius = 6;
    const WidgetId at = row.open(b);
    b.icon(at, folder_icon(), 16, Paint::of(row.row().selected ? Role::Accent : Role::Muted));
    // The growing column takes the spare width, which pushes the "12" of row 1 to the right edge,
    // and the label is elided when space runs out.
    b.text(b.column(at, Style{}.grow_by(1)), row.row().label,
           row.row().selected ? TextStyle{}.bold().elided() : TextStyle{}.elided());
    if (row.row().key == 1) b.text(at, "12", TextStyle{}.sized(12).role(Role::Muted));
  });
  // The keys, not the positions, are what the events and selected() report: "Plans" is 2 although
  // it sits inside "Work".
  tree.set_items({{.label = "Work",
                   .children = {{.label = "Plans", .children = {}, .key = 2, .flag = true}},
                   .key = 1,
                   .flag = true},
                  {.label = "Home", .children = {}, .key = 3, .flag = true}});
  Breadcrumb trail("Folder", {"All notes", "Projects"});
  std::vector<TreeEvent> got;
  std::vector<std::size_t> crumbs;

  Surface s({.width = 260, .height = 300});
  auto view = [&](Builder& b) {
    const WidgetId column = b.column(b.root(), Style{}.pad(8).spacing(6));
    trail.view(b, column);
    tree.view(b, column);
  };
  // Both lists grow over all frames, so a check on one step's events has to clear them first.
  auto update = [&](WindowState& state, std::span<const Event> events) {
    for (const TreeEvent& e : tree.events(state, events)) got.push_back(e);
    for (std::size_t i : trail.events(state, events)) crumbs.push_back(i);
  };
  // Two rounds, so that anything Qt queues while settling after the first still reaches update and
  // the view before the checks.
  auto frame = [&] {
    s.frame(view, update);
    settle();
    s.frame(view, update);
    settle();
  };
  s.show();
  frame();

  QWidget* top = s.impl().top();
  // Hidden labels are skipped, so null means the text is not on screen, even if a widget for it
  // still exists.
  auto label = [&](const char* text) -> QLabel* {
    for (QLabel* l : top->findChildren<QLabel*>())
      if (l->text() == QString::fromUtf8(text) && l->isVisible()) return l;
    return nullptr;
  };
  // Climbs from the label to the nearest enclosing button. A missing label gives null without
  // entering the loop.
  auto row_of = [&](const char* text) -> QAbstractButton* {
    for (QWidget* w = label(text); w != nullptr; w = w->parentWidget())
      if (auto* button = qobject_cast<QAbstractButton*>(w)) return button;
    return nullptr;
  };

  for (const char* name : {"Work", "Home"}) {
    SCOPED_TRACE(name);
    QAbstractButton* row = row_of(name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->height(), 30);
    // The labels may be elided, so this makes sure the full name fits.
    EXPECT_GE(label(name)->width(), label(name)->fontMetrics().horizontalAdvance(name));
  }
  // A parent starts folded, so its child has no visible label yet.
  EXPECT_EQ(label("Plans"), nullptr);
  EXPECT_GT(row_of("Home")->mapTo(top, QPoint(0, 0)).y(),
            row_of("Work")->mapTo(top, QPoint(0, 0)).y());

  // The expander is the row's own button inside it.
  auto* expander = row_of("Work")->findChild<QAbstractButton*>();
  ASSERT_NE(expander, nullptr);
  QTest::mouseClick(expander, Qt::LeftButton);
  frame();
  // Exactly one event: a click on the expander must not also choose the row around it.
  EXPECT_EQ(got, (std::vector<TreeEvent>{{TreeEvent::Kind::Expanded, 1, {}}}));
  ASSERT_NE(row_of("Plans"), nullptr);
  EXPECT_GT(label("Plans")->mapTo(top, QPoint(0, 0)).x(),
            label("Work")->mapTo(top, QPoint(0, 0)).x());  // indented
  // Searched upwards from a row, which ensures that the scroll area found is the one holding the
  // tree.
  QScrollArea* area = nullptr;
  for (QWidget* w = row_of("Plans"); w != nullptr && area == nullptr; w = w->parentWidget())
    area = qobject_cast<QScrollArea*>(w);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->height(), 90);  // room for every row: as high as its three rows

  // Drops the Expanded event, so the comparison below sees the result of this click alone.
  got.clear();
  QTest::mouseClick(row_of("Plans"), Qt::LeftButton);
  frame();
  if (const char* dir = std::getenv("TOVARN_UI_SHOTS")) {
    ASSERT_TRUE(s.save_png(std::string(dir) + "/tree-list.png"));
  }
  EXPECT_EQ(got, (std::vector<TreeEvent>{{TreeEvent::Kind::Chosen, 2, {}}}));
  EXPECT_EQ(tree.selected(), 2U);
  // Bold comes from the selected branch of the row function, so the row was rebuilt after the
  // choice.
  EXPECT_TRUE(label("Plans")->font().bold());

  got.clear();
  // The expander is looked up again, as frames have run since the earlier pointer was taken.
  QTest::mouseClick(row_of("Work")->findChild<QAbstractButton*>(), Qt::LeftButton);
  frame();
  EXPECT_EQ(got, (std::vector<TreeEvent>{{TreeEvent::Kind::Collapsed, 1, {}}}));
  EXPECT_EQ(label("Plans"), nullptr);

  QTest::mouseClick(row_of("All notes"), Qt::LeftButton);
  frame();
  // The list was never cleared, so this also shows that none of the tree clicks reported a crumb.
  EXPECT_EQ(crumbs, (std::vector<std::size_t>{0}));
}

// Twenty rows of 30 px want 600 px. A 900 px window grants that, a 400 px one cuts the tree to
// 400, and at 60 px the tree keeps 3 * 30 = 90 although the window is lower.
TEST(TreeListQt, ALongTreeShrinksToThreeRowsAndScrolls) {
  application();
  std::vector<TreeItem> items;
  for (std::uint64_t k = 1; k <= 20; ++k)
    items.push_back({.label = "Folder " + std::to_string(k), .children = {}, .key = k});
  TreeList tree(30, {}, items);
  auto view = [&](Builder& b) {
    const WidgetId column = b.column(b.root(), Style{}.fill_height());
    tree.view(b, column);
    // In the 900 px window this sibling takes the remaining 300 px, so the tree is not stretched
    // past its rows.
    b.column(column, Style{}.grow_by(1));  // what else the column holds
  };
  for (const auto& [height, expected] : {std::pair{900, 600}, std::pair{400, 400}}) {
    SCOPED_TRACE(height);
    Surface s({.width = 240, .height = height});
    s.show();
    s.frame(view);
    settle();
    auto* area = s.impl().top()->findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->height(), expected);  // 30 px a row while there is room
  }
  Surface s({.width = 240, .height = 60});
  s.show();
  s.frame(view);
  settle();
  EXPECT_GE(s.impl().top()->findChild<QScrollArea*>()->height(), 90);  // never under three rows
}

// A right click on a tree row's label names the label (the innermost widget under the
// pointer), and its parents lead to the row, as the notes window's folder menu finds its folder.
// (Qt's offscreen platform carries out no drags, so rows dropped onto rows are played back by the
// driver only.)
TEST(TreeListQt, ARightClickOnARowsLabelLeadsUpToTheRow) {
  application();
  TreeList tree(30, {},
                {{.label = "Work", .children = {}, .key = 1, .flag = true},
                 {.label = "Home", .children = {}, .key = 2, .flag = true}});
  std::vector<Event> context;
  Surface s({.width = 260, .height = 200});
  auto view = [&](Builder& b) { tree.view(b, b.column(b.root(), Style{}.pad(8))); };
  auto update = [&](WindowState&, std::span<const Event> events) {
    for (const Event& e : events)
      if (e.kind == EventKind::ContextRequest) context.push_back(e);
  };
  s.show();
  s.frame(view, update);
  settle();
  QLabel* home = nullptr;
  for (QLabel* l : s.impl().top()->findChildren<QLabel*>())
    if (l->text() == "Home") home = l;
  ASSERT_NE(home, nullptr);
  // The position is relative to the label, so the click lands on the label and not on the row's
  // bare area.
  QTest::mouseClick(home, Qt::RightButton, {}, QPoint(3, 3));
  s.frame(view, update);
  settle();
  // Stops the test here if nothing arrived, since the lines below read the first entry.
  ASSERT_EQ(context.size(), 1u);
  EXPECT_NE(context[0].widget, tree.rows()[1].widget);
  // The walk ends at the row or at an invalid id past the root, so a broken parent chain fails the
  // comparison instead of looping forever.
  WidgetId w = context[0].widget;
  while (w.valid() && w != tree.rows()[1].widget) w = s.state().parent(w);
  EXPECT_EQ(w, tree.rows()[1].widget);
}

}  // namespace
}  // namespace tovarn::ui::qt
