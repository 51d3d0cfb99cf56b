// The chooser overlay through the headless driver: filtering over label and detail, the order
// of equal scores, the highlight kept by value, keys, clicks, dismissing and the no-match text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tovarn/ui/kit/chooser.hpp"
#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::ui {
namespace {

std::vector<ChooserEntry> notes() {
  return {{"1", "Plan", "Work / 2026", {}},
          {"2", "Shopping", "", {}},
          {"3", "Empty note", "", {}},
          {"4", "Places", "Travel", {}},
          {"5", "Budget", "Work", {}}};
}

class ChooserTest : public ::testing::Test {
 protected:
  ChooserTest()
      : d([this](Builder& b) { chooser.view(b, b.root()); },
          [this](WindowState& s, std::span<const Event> e) {
            auto got = chooser.events(s, e);
            seen.insert(seen.end(), got.begin(), got.end());
          }) {}
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& r : chooser.rows()) out.push_back(chooser.entries()[r.entry].label);
    return out;
  }
  std::string highlighted() const {
    return chooser.highlighted()
               ? chooser.entries()[chooser.rows()[*chooser.highlighted()].entry].label
               : "";
  }
  Chooser chooser{"Go to note", "No note matches", "Note title or folder"};
  testing::Driver d;
  std::vector<ChooserEvent> seen;
};

TEST_F(ChooserTest, FiltersOverLabelAndDetailBestFirst) {
  chooser.open(notes());
  d.frame();
  d.frame();
  EXPECT_TRUE(d.try_find_text("Go to note"));
  // An empty query keeps the entries' order, the first highlighted.
  EXPECT_EQ(labels(),
            (std::vector<std::string>{"Plan", "Shopping", "Empty note", "Places", "Budget"}));
  EXPECT_EQ(highlighted(), "Plan");
  // The folder path is matched too; white space and case in the query do not matter.
  d.type(d.focused(), "W ork");
  d.frame();
  EXPECT_EQ(labels(), (std::vector<std::string>{"Budget", "Plan"}));
  EXPECT_EQ(highlighted(), "Budget");
  d.press("Down");
  d.frame();
  EXPECT_EQ(highlighted(), "Plan");
  d.press("Down");  // stays at the end
  d.press("PageUp");
  d.frame();
  EXPECT_EQ(highlighted(), "Budget");
  d.type(d.focused(), "zzz");
  d.frame();
  EXPECT_TRUE(chooser.rows().empty());
  EXPECT_TRUE(d.try_find_text("No note matches"));
  seen.clear();
  d.press("Enter");  // nothing to choose
  d.frame();
  EXPECT_TRUE(chooser.is_open());
  EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const ChooserEvent& e) {
    return e.kind == ChooserEvent::Kind::Chosen;
  }));
}

TEST_F(ChooserTest, EnterClickAndDismiss) {
  chooser.open(notes());
  d.frame();
  d.frame();
  d.type(d.focused(), "pla");
  d.frame();
  // The shorter matched text wins the tie: "Places Travel" before "Plan Work / 2026".
  EXPECT_EQ(labels(), (std::vector<std::string>{"Places", "Plan"}));
  d.press("Down");
  d.press("Enter");
  d.frame();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), (ChooserEvent{ChooserEvent::Kind::Chosen, "1"}));
  EXPECT_FALSE(chooser.is_open());
  EXPECT_TRUE(chooser.rows().empty());
  d.frame();
  EXPECT_FALSE(d.try_find_text("Go to note"));

  chooser.open(notes());
  d.frame();
  d.frame();
  seen.clear();
  d.click(d.find_text("Shopping"));
  d.frame();
  EXPECT_EQ(seen, (std::vector<ChooserEvent>{{ChooserEvent::Kind::Chosen, "2"}}));

  chooser.open(notes());
  d.frame();
  d.frame();
  seen.clear();
  d.press("Escape");
  d.frame();
  EXPECT_EQ(seen, (std::vector<ChooserEvent>{{ChooserEvent::Kind::Closed, ""}}));
  EXPECT_FALSE(chooser.is_open());
}

TEST_F(ChooserTest, NewEntriesKeepTheHighlightByValue) {
  chooser.open(notes());
  chooser.move(3);
  EXPECT_EQ(highlighted(), "Places");
  auto more = notes();
  more.insert(more.begin(), {"9", "Agenda", "", {}});
  chooser.set_entries(more);
  EXPECT_EQ(highlighted(), "Places");
  more.erase(more.begin() + 4);  // Places is gone: the first row
  chooser.set_entries(more);
  EXPECT_EQ(highlighted(), "Agenda");
  // The same query again filters nothing anew.
  chooser.set_query("bu");
  chooser.move(0);
  const auto rows = chooser.popup_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].label, "Budget");
  EXPECT_EQ(rows[0].marks, (std::vector<TextMark>{{0, 2}}));
  chooser.set_query(" B u ");
  EXPECT_EQ(chooser.popup_rows().size(), 1u);
}

}  // namespace
}  // namespace tovarn::ui
