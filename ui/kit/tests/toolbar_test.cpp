// The toolbar over an action set, driven headless: its buttons follow the set, disabled ones
// report nothing, the rest of the set waits in the overflow menu.

#include "tovarn/ui/kit/toolbar.hpp"

#include <gtest/gtest.h>

#include "tovarn/ui/kit/widgets.hpp"
#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::ui {
namespace {

using testing::Driver;

TEST(Toolbar, ButtonsAndTheOverflowMenuReportEnabledActions) {
  auto set = std::make_shared<ActionSet>();
  set->add({.id = 0, .label = "New login", .shortcut = *parse_chord("Ctrl+N")});
  set->add({.id = 1, .label = "Find", .icon = icons::search()});
  set->add({.id = 2, .label = "Sync now", .enabled = false});
  set->add({.id = 7, .label = "Lock", .shortcut = *parse_chord("Ctrl+L")});
  Toolbar bar(set, {0, 1, 2, 42}, {7, std::nullopt, 2});
  std::vector<std::uint32_t> got;
  Driver d([&](Builder& b) { bar.view(b, b.root()); },
           [&](WindowState& s, std::span<const Event> e) { got = bar.events(s, e); });
  d.frame();

  // Labels, an icon with its label as the tooltip, and an id the set lacks left out.
  EXPECT_EQ(d.find(Key("toolbar", 0)).tooltip(), "New login (Ctrl+N)");
  EXPECT_EQ(d.all(Kind::Button).size(), 4u);  // three actions and the menu button

  d.click(d.find_text("New login"));
  d.click(d.find_text("Sync now"));  // disabled
  d.frame();
  EXPECT_EQ(got, std::vector<std::uint32_t>{0});

  // The set enables an action: the next build follows.
  set->set_enabled(2, true);
  d.frame();
  d.click(d.find_text("Sync now"));
  d.frame();
  EXPECT_EQ(got, std::vector<std::uint32_t>{2});

  d.click(d.all(Kind::Button).back());
  d.frame();
  d.frame();
  ASSERT_TRUE(bar.menu_open());
  d.choose(d.all(Kind::Menu).at(0), 7);
  d.frame();
  EXPECT_EQ(got, std::vector<std::uint32_t>{7});

  bar.reset();
  d.frame();
  EXPECT_TRUE(d.all(Kind::Menu).empty());
}

}  // namespace
}  // namespace tovarn::ui
