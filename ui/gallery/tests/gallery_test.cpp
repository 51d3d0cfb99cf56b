// The gallery: every widget kind, built headless.

#include <gtest/gtest.h>

#include <set>

#include "tovarn/ui/gallery/gallery.hpp"
#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::ui {
namespace {

using testing::Driver;
using testing::Widget;

TEST(Gallery, BuildsEveryWidgetKindWithoutFaults) {
  gallery::Gallery g;
  Driver d([&](Builder& b) { gallery::view(g, b); },
           [&](WindowState& s, std::span<const Event> e) {
             gallery::update(g, s, e, BootClock::now());
           });
  std::set<Kind> kinds;
  for (int page : {1, 0}) {
    gallery::stage(g, page, d.now());
    d.frames(2);
    for (const Node& n : d.tree().nodes) kinds.insert(n.kind);
  }
  EXPECT_EQ(kinds.size(), kKindCount);
  // Ctrl adds a row to the selection, a plain click selects one.
  d.click(d.find(Key("site", 4)), Modifiers::Ctrl);
  d.frame();
  EXPECT_EQ(g.selection.selected, (std::vector<int>{1, 2, 4}));
  d.click(d.find(Key("site", 0)));
  d.click(d.find(Key("site", 3)), Modifiers::Shift);
  d.frame();
  EXPECT_EQ(g.selection.selected, (std::vector<int>{0, 1, 2, 3}));
  // A row dragged onto the drop target (its text inside it, as the pointer finds it).
  EXPECT_TRUE(d.find(Key("site", 2)).draggable());
  EXPECT_TRUE(d.find("pinned").drop_target());
  d.drop(d.find_text("Drag a login here to pin it"), d.find(Key("site", 2)));
  d.frame();
  ASSERT_EQ(g.pinned, 2);
  d.frame();
  EXPECT_TRUE(d.try_find_text("Pinned: " +
                              std::string(d.find(Key("site", 2)).descendant(Kind::Text).text())));
}

TEST(Gallery, NumberFieldAndKeysBoundForOneRow) {
  gallery::Gallery g;
  Driver d([&](Builder& b) { gallery::view(g, b); },
           [&](WindowState& s, std::span<const Event> e) {
             gallery::update(g, s, e, BootClock::now());
           });
  gallery::stage(g, 0, d.now());
  d.frames(2);
  Widget field = d.all(Kind::NumberField).at(0);
  d.enter_number(field, 33.6);
  d.frame();
  EXPECT_EQ(g.length, 34);
  EXPECT_EQ(d.all(Kind::NumberField).at(0).value(), 34);
  // Ctrl+R puts the length back only with the focus in its row.
  d.focus(d.find_text("Sync clips"));
  d.press("Ctrl+R");
  d.frame();
  EXPECT_EQ(g.length, 34);
  d.focus(d.all(Kind::NumberField).at(0));
  d.press("Ctrl+R");
  d.frame();
  EXPECT_EQ(g.length, 20);
  // Other keys there still reach the window's actions.
  d.press("Ctrl+L");
  EXPECT_EQ(d.pending().back().kind, EventKind::ActionInvoked);
}

}  // namespace
}  // namespace tovarn::ui
