// The command palette's Recent ranking (the other callers' best-match order is in
// widgets_test.cpp) and menus built from action items, driven headless.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tovarn/ui/kit/menus.hpp"
#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::ui {
namespace {

using testing::Driver;

// Six commands; "Sync" starts disabled, "Folders" has a check mark.
std::shared_ptr<ActionSet> commands() {
  auto set = std::make_shared<ActionSet>();
  set->add({.id = 10, .label = "New note", .shortcut = *parse_chord("Ctrl+N")});
  set->add({.id = 11, .label = "Go to note", .description = "Open a note by its title"});
  set->add({.id = 12, .label = "Sync now", .enabled = false});
  set->add({.id = 13, .label = "Graph", .shortcut = *parse_chord("Ctrl+G")});
  set->add({.id = 14, .label = "Folders", .checked = true});
  set->add({.id = 15, .label = "Lock"});
  return set;
}

struct Palette {
  std::shared_ptr<ActionSet> set = commands();
  CommandPalette palette{set, PaletteRanking::Recent};
  std::vector<PaletteEvent> got;
  Driver d{[this](Builder& b) { palette.view(b, b.root()); },
           [this](WindowState& s, std::span<const Event> e) { got = palette.events(s, e); }};

  void open() {
    palette.open();
    d.frame();
  }
  void type(std::string_view text) {
    d.type(d.focused(), text);
    d.frame();
  }
  // Empties the query, one deletion as a user makes it.
  void clear() {
    d.state().user_text(d.focused().id(), "", Caret{});
    d.frame();
  }
  std::vector<std::uint32_t> order() const {
    std::vector<std::uint32_t> out;
    for (const auto& r : palette.rows()) out.push_back(r.action);
    return out;
  }
  // Opens the palette, types the query and picks the highlighted row.
  void pick(std::string_view query) {
    open();
    if (!query.empty()) type(query);
    d.press("Enter");
    d.frame();
  }
};

using Ids = std::vector<std::uint32_t>;

TEST(RecentPalette, ListsEnabledCommandsFirstAndBringsBackThePickedOnes) {
  Palette p;
  p.open();
  // Set order, the disabled command after the enabled ones, the highlight on the first.
  EXPECT_EQ(p.order(), (Ids{10, 11, 13, 14, 15, 12}));
  EXPECT_EQ(p.palette.highlighted(), 10u);
  EXPECT_TRUE(p.palette.recent().empty());

  p.pick("graph");
  EXPECT_EQ(p.got, (std::vector<PaletteEvent>{{PaletteEvent::Kind::Picked, 13}}));
  EXPECT_FALSE(p.palette.is_open());
  p.open();
  EXPECT_EQ(p.order(), (Ids{13, 10, 11, 14, 15, 12}));
  EXPECT_EQ(p.palette.highlighted(), 13u);
  // A newer pick goes before an older one.
  p.d.press("Escape");
  p.d.frame();
  EXPECT_EQ(p.got, (std::vector<PaletteEvent>{{PaletteEvent::Kind::Closed, 0}}));
  p.pick("lock");
  EXPECT_EQ(p.palette.recent(), (Ids{15, 13}));
  p.open();
  EXPECT_EQ(p.order(), (Ids{15, 13, 10, 11, 14, 12}));
}

TEST(RecentPalette, APickedCommandStaysFirstWhereScoresTie) {
  auto set = std::make_shared<ActionSet>();
  for (std::uint32_t id = 0; id < 3; ++id) set->add({.id = id, .label = "Export"});
  CommandPalette palette(set, PaletteRanking::Recent);
  std::vector<PaletteEvent> got;
  Driver d([&](Builder& b) { palette.view(b, b.root()); },
           [&](WindowState& s, std::span<const Event> e) { got = palette.events(s, e); });
  palette.open();
  d.frame();
  d.press("Down");
  d.press("Down");
  d.frame();
  d.press("Enter");
  d.frame();
  ASSERT_EQ(got, (std::vector<PaletteEvent>{{PaletteEvent::Kind::Picked, 2}}));
  palette.open();
  d.frame();
  d.type(d.focused(), "exp");
  d.frame();
  EXPECT_EQ(palette.rows().front().action, 2u);
  EXPECT_EQ(palette.highlighted(), 2u);
}

TEST(RecentPalette, KeepsTheLastEightPicksWithoutRepeats) {
  auto set = std::make_shared<ActionSet>();
  const std::vector<std::string> labels = {"alpha",   "bravo", "charlie", "delta", "echo",
                                           "foxtrot", "golf",  "hotel",   "india"};
  for (std::uint32_t i = 0; i < labels.size(); ++i) set->add({.id = i, .label = labels[i]});
  CommandPalette palette(set, PaletteRanking::Recent);
  Driver d([&](Builder& b) { palette.view(b, b.root()); },
           [&](WindowState& s, std::span<const Event> e) { (void)palette.events(s, e); });
  const auto pick = [&](std::string_view label) {
    palette.open();
    d.frame();
    d.type(d.focused(), label);
    d.frame();
    d.press("Enter");
    d.frame();
  };
  for (const auto& label : labels) pick(label);
  EXPECT_EQ(palette.recent(), (Ids{8, 7, 6, 5, 4, 3, 2, 1}));
  pick("delta");  // moves to the front, not in twice
  EXPECT_EQ(palette.recent(), (Ids{3, 8, 7, 6, 5, 4, 2, 1}));
}

TEST(RecentPalette, WhiteSpaceAndCaseDoNotChangeTheMatch) {
  Palette p;
  p.open();
  p.type("gn");
  const auto plain = p.palette.rows();
  p.clear();
  p.type(" G  n ");
  const auto spaced = p.palette.rows();
  ASSERT_EQ(spaced.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(spaced[i].action, plain[i].action);
    EXPECT_EQ(spaced[i].match.score, plain[i].match.score);
    EXPECT_EQ(spaced[i].match.marks, plain[i].match.marks);
  }
}

TEST(RecentPalette, TheHighlightSkipsDisabledRowsAndReturnsWhenTheQueryEmpties) {
  Palette p;
  p.open();
  p.type("o");
  EXPECT_EQ(p.palette.highlighted(), p.palette.rows().front().action);
  p.d.press("Down");
  p.d.frame();
  const auto moved = p.palette.highlighted();
  ASSERT_TRUE(moved);
  EXPECT_NE(*moved, 10u);
  p.clear();
  EXPECT_EQ(p.palette.highlighted(), moved);  // back on the command it was on, not on the first

  // The arrows stop at the last enabled row.
  for (int i = 0; i < 10; ++i) p.d.press("Down");
  p.d.frame();
  EXPECT_EQ(p.palette.highlighted(), 15u);

  // Only a disabled row listed: nothing to highlight, and Enter picks nothing.
  p.type("sync");
  EXPECT_EQ(p.order(), (Ids{12}));
  EXPECT_EQ(p.palette.highlighted(), std::nullopt);
  p.d.press("Enter");
  p.d.frame();
  EXPECT_TRUE(p.palette.is_open());
  // A click on it neither: the row is listed but cannot be chosen.
  p.d.click(p.d.find(Key("palette-row", 12)));
  p.d.frame();
  EXPECT_TRUE(p.palette.is_open());
  EXPECT_TRUE(p.got.empty());
}

TEST(RecentPalette, FollowsTheSetWhileOpenAndKeepsItsCommand) {
  Palette p;
  p.open();
  p.d.press("Down");
  p.d.press("Down");
  p.d.frame();
  EXPECT_EQ(p.palette.highlighted(), 13u);
  // Another command changes: the rows are placed again, the highlight stays on Graph.
  p.set->set_enabled(12, true);
  p.d.frame();
  EXPECT_EQ(p.order(), (Ids{10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(p.palette.highlighted(), 13u);
  // Graph itself is disabled: the highlight goes to the first enabled row.
  p.set->set_enabled(13, false);
  p.d.frame();
  EXPECT_EQ(p.palette.highlighted(), 10u);
  // An unchanged set is left alone.
  p.d.press("Down");
  p.d.frame();
  p.d.frame();
  EXPECT_EQ(p.palette.highlighted(), 11u);
}

TEST(RecentPalette, RowsShowCheckMarkShortcutAndDescription) {
  Palette p;
  p.open();
  const auto row = [&](std::uint32_t id) { return p.d.find(Key("palette-row", id)); };
  EXPECT_TRUE(row(14).descendant(Kind::Icon));  // the check mark
  EXPECT_FALSE(row(15).descendant(Kind::Icon));
  EXPECT_TRUE(p.d.try_find_text("Ctrl+G"));
  EXPECT_TRUE(p.d.try_find_text("Open a note by its title"));
  EXPECT_FALSE(row(12).enabled());
}

TEST(RecentPalette, AGroupIsMatchedAndShownBeforeTheLabel) {
  auto set = std::make_shared<ActionSet>();
  set->add({.id = 1, .label = "Open", .group = "File"});
  set->add({.id = 2, .label = "Find"});
  CommandPalette palette(set, PaletteRanking::Recent);
  Driver d([&](Builder& b) { palette.view(b, b.root()); },
           [&](WindowState& s, std::span<const Event> e) { (void)palette.events(s, e); });
  palette.open();
  d.frame();
  d.type(d.focused(), "fo");
  d.frame();
  ASSERT_EQ(palette.rows().size(), 1u);
  EXPECT_EQ(palette.rows()[0].action, 1u);
  EXPECT_TRUE(d.try_find_text("File: Open"));
}

TEST(MenuFromItems, TakesTheActionsAsTheyAreAndLeavesOutUnknownIds) {
  auto set = commands();
  const std::vector<MenuItem> items = {
      MenuItem::action(13),
      MenuItem::separator(),
      MenuItem::action(99),
      MenuItem::submenu("More", {MenuItem::action(12), MenuItem::action(14)}),
      MenuItem::plain(5, "Help"),
  };
  const auto entries = menu_from_items(*set, items);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].id, 13u);
  EXPECT_EQ(entries[0].label, "Graph");
  EXPECT_EQ(entries[0].shortcut, "Ctrl+G");
  EXPECT_EQ(entries[1].type, MenuEntry::Type::Separator);
  ASSERT_EQ(entries[2].type, MenuEntry::Type::Submenu);
  ASSERT_EQ(entries[2].children.size(), 2u);
  EXPECT_FALSE(entries[2].children[0].enabled);
  EXPECT_EQ(entries[2].children[1].checked, std::optional<bool>(true));
  EXPECT_EQ(entries[3], MenuEntry::item(5, "Help"));
}

}  // namespace
}  // namespace tovarn::ui
