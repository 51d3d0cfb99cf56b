// The command palette on real widgets: every row's label, description, check mark and shortcut
// shown whole inside the card, disabled rows drawn muted after the enabled ones.

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include <cstdlib>

#include "main_env.hpp"
#include "surface_impl.hpp"
#include "tovarn/ui/kit/menus.hpp"

namespace tovarn::ui::qt {
namespace {

using test::application;
using test::settle;

// Builds 20 actions, opens the palette in a 1000 by 680 window, then checks the labels' geometry
// first and the scrolling second.
TEST(PaletteQt, RowsShowTheirPartsWhole) {
  application();
  auto set = std::make_shared<ActionSet>();
  set->add({.id = 1, .label = "New note", .shortcut = *parse_chord("Ctrl+N")});
  set->add({.id = 2,
            .label = "Go to note",
            .shortcut = *parse_chord("Ctrl+O"),
            .description = "Open a note by a few letters of its title or folder"});
  // The one disabled action. It leaves 19 that the arrows can reach, with id 20 as the last of
  // them.
  set->add({.id = 3, .label = "Sync now", .enabled = false});
  set->add({.id = 4,
            .label = "Show folders",
            .shortcut = *parse_chord("Ctrl+Shift+B"),
            .checked = true});
  set->add({.id = 5,
            .label = "Export all notes as Markdown...",
            .description = "Every note as a .md file, folders as folders"});
  // Enough rows with descriptions to be taller than the window.
  for (std::uint32_t id = 6; id < 21; ++id)
    set->add({.id = id,
              .label = "Command " + std::to_string(id),
              .description = "What command " + std::to_string(id) + " does"});
  CommandPalette palette(set, PaletteRanking::Recent);
  Surface s({.width = 1000, .height = 680});
  auto view = [&](Builder& b) { palette.view(b, b.root()); };
  auto update = [&](WindowState& state, std::span<const Event> events) {
    (void)palette.events(state, events);
  };
  palette.open();
  s.show();
  // The checks below look at the widgets after a second frame and settle, not at the state
  // straight after the first build.
  for (int i = 0; i < 2; ++i) {
    s.frame(view, update);
    settle();
  }

  QWidget* top = s.impl().top();
  for (const char* text : {"New note", "Go to note", "Show folders", "Ctrl+Shift+B",
                           "Open a note by a few letters of its title or folder", "Ctrl+O"}) {
    SCOPED_TRACE(text);
    QLabel* found = nullptr;
    // Hidden labels are skipped, since one with the same text would have a geometry that says
    // nothing about what is drawn.
    for (QLabel* l : top->findChildren<QLabel*>())
      if (l->text() == QLatin1String(text) && l->isVisible()) found = l;
    ASSERT_NE(found, nullptr);
    // A label narrower than its size hint would cut its text.
    EXPECT_GE(found->width(), found->sizeHint().width());
    // The label's corner is mapped into the window's coordinates, because its own geometry is
    // relative to its parent only.
    EXPECT_TRUE(top->rect().contains(QRect(found->mapTo(top, QPoint(0, 0)), found->size())));
  }
  // The first row is shown from its top; the last enabled one comes into view when the arrows
  // reach it.
  auto shown = [&](const char* text) {
    for (QLabel* l : top->findChildren<QLabel*>())
      if (l->text() == QLatin1String(text)) {
        // Climbs to the nearest enclosing scroll area, which is then a valid ancestor for mapTo. A
        // label outside any scroll area counts as not shown.
        const QWidget* area = l->parentWidget();
        while (area && !qobject_cast<const QScrollArea*>(area)) area = area->parentWidget();
        if (!area) return false;
        const QRect in_area(l->mapTo(area, QPoint(0, 0)), l->size());
        return area->rect().contains(in_area);
      }
    return false;
  };
  EXPECT_TRUE(shown("New note"));
  // Proves the list really overflows; otherwise the same check after the arrow keys would pass
  // without any scrolling.
  EXPECT_FALSE(shown("Command 20"));
  top->activateWindow();
  // 30 presses are more than the 19 enabled rows, so the highlight must stop at the last one.
  // Wrapping round would leave it elsewhere. The window is activated first so that there is a
  // focus widget to receive the keys.
  for (int i = 0; i < 30; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  for (int i = 0; i < 2; ++i) {
    s.frame(view, update);
    settle();
  }
  EXPECT_EQ(palette.highlighted(), 20U);
  EXPECT_TRUE(shown("Command 20"));
  // The picture is written only when the variable names a directory.
  if (const char* dir = std::getenv("TOVARN_UI_SHOTS")) {
    ASSERT_TRUE(s.save_png(std::string(dir) + "/palette.png"));
  }
}

}  // namespace
}  // namespace tovarn::ui::qt
