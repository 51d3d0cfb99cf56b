// The tag field, driven headless: typing and separators, Enter, Backspace, the chips' remove
// buttons and the suggestions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tovarn/text/text.hpp"
#include "tovarn/ui/kit/tag_field.hpp"
#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::ui {
namespace {

using testing::Driver;
using testing::Widget;
using Tags = std::vector<std::string>;

// The notes program's rule: trimmed, leading "#" removed, lower-cased, 32 characters at most.
std::optional<std::string> normal_tag(std::string_view typed) {
  std::string_view t = text::trim(typed);
  while (t.starts_with('#')) t.remove_prefix(1);
  std::string lower(text::to_lower(t).view());
  lower = std::string(text::first_chars(lower, 32));
  if (lower.empty()) return std::nullopt;
  return lower;
}

struct Field {
  TagField field;
  bool build = true;
  std::vector<TagEvent> got;
  Driver d{
      [this](Builder& b) {
        if (build) field.view(b, b.root(), Key("edit", 1));
      },
      [this](WindowState& s, std::span<const Event> events) { got = field.events(s, events); }};
  explicit Field(Tags tags = {}) : field(std::move(tags), "work, email") {
    field.set_normalizer(normal_tag);
    d.frame();
  }
  Widget entry() { return d.field(Key("edit", 1)); }
  void type(std::string_view text) {
    d.type(entry(), text);
    d.frame();
  }
  void press(std::string_view chord) {
    d.press(chord);
    d.frame();
  }
};

TEST(TagFieldTest, TypedTagsEndAtSeparatorsAndEnter) {
  struct Case {
    std::string typed;
    bool enter;
    Tags tags;
    std::string left;  // still in the entry
  };
  const std::string forty(40, 'x');
  const Case cases[] = {
      {"#Work,", false, {"work"}, ""},
      {" Ideas ", false, {"ideas"}, ""},
      {"#,", false, {}, ""},
      {"##Work,", false, {"work"}, ""},
      {"a, b, c", false, {"a", "b"}, "c"},
      {"a, b, c", true, {"a", "b", "c"}, ""},
      {forty + ",", false, {std::string(32, 'x')}, ""},
      {"mail", true, {"mail"}, ""},
      {"mail", false, {}, "mail"},
      {"work,Work,#work ", false, {"work"}, ""},  // repeats are dropped
      {"Ünï,", false, {"ünï"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Field f;
    f.type(c.typed);
    if (c.enter) f.press("Enter");
    EXPECT_EQ(f.field.tags(), c.tags);
    EXPECT_EQ(f.field.entry(f.d.state()), c.left);
    EXPECT_EQ(f.entry().text(), c.left);
    for (const std::string& tag : c.tags) EXPECT_TRUE(f.d.try_find(tag_chip_key(tag)));
  }
}

TEST(TagFieldTest, EventsSayWhatChanged) {
  Field f({"home"});
  f.type("Work, pl");
  EXPECT_EQ(f.got,
            (std::vector<TagEvent>{{TagEventKind::Added, "work"}, {TagEventKind::Typed, "pl"}}));
  f.type("an");
  EXPECT_EQ(f.got, (std::vector<TagEvent>{{TagEventKind::Typed, "plan"}}));
  f.press("Enter");
  EXPECT_EQ(f.got,
            (std::vector<TagEvent>{{TagEventKind::Added, "plan"}, {TagEventKind::Typed, ""}}));
  EXPECT_EQ(f.field.tags(), (Tags{"home", "work", "plan"}));
  f.d.frame();
  EXPECT_TRUE(f.got.empty());
  EXPECT_EQ(f.entry().placeholder(), "work, email");
}

TEST(TagFieldTest, BackspaceInAnEmptyEntryRemovesTheLastChip) {
  Field f({"a", "b"});
  f.type("xy");
  f.press("Backspace");  // edits the text
  EXPECT_EQ(f.field.tags(), (Tags{"a", "b"}));
  EXPECT_EQ(f.field.entry(f.d.state()), "x");
  f.press("Backspace");
  EXPECT_EQ(f.field.tags(), (Tags{"a", "b"}));
  f.press("Backspace");  // now empty
  EXPECT_EQ(f.got, (std::vector<TagEvent>{{TagEventKind::Removed, "b"}}));
  EXPECT_EQ(f.field.tags(), Tags{"a"});
  EXPECT_FALSE(f.d.try_find(tag_chip_key("b")));

  // Several keys before one frame: only the press that found the entry empty removes a chip.
  f.d.type(f.entry(), "z");
  f.d.press("Backspace");
  f.d.press("Backspace");
  f.d.frame();
  EXPECT_TRUE(f.field.tags().empty());
  f.press("Backspace");  // nothing left to remove
  EXPECT_TRUE(f.got.empty());
}

TEST(TagFieldTest, RemoveButtonsAndSetTags) {
  Field f({"a", "b", "c"});
  Widget chip = f.d.find(tag_chip_key("b"));
  Widget remove = chip.descendant(Kind::Button);
  EXPECT_EQ(remove.tooltip(), "Remove b");
  f.d.type(f.entry(), "half");
  f.d.click(remove);
  f.d.frame();
  EXPECT_EQ(f.got,
            (std::vector<TagEvent>{{TagEventKind::Removed, "b"}, {TagEventKind::Typed, "half"}}));
  EXPECT_EQ(f.field.tags(), (Tags{"a", "c"}));
  EXPECT_EQ(f.d.focused().id(), f.entry().id());  // the button leaves the focus in the entry

  // A reload replaces the chips and keeps what is being typed; a repeat is drawn, not a fault.
  f.field.set_tags({"x", "x", "y"});
  f.d.frame();
  EXPECT_EQ(f.d.all(Kind::Button).size(), 3u);
  EXPECT_EQ(f.field.entry(f.d.state()), "half");
  EXPECT_EQ(f.field.tags_with_entry(f.d.state()), (Tags{"x", "x", "y", "half"}));
}

TEST(TagFieldTest, SuggestionsMatchAndAreTaken) {
  Field f({"work"});
  f.field.set_suggestions({"alpha", "network", "work", "workshop", "zeta"});
  f.d.frame();
  EXPECT_TRUE(f.field.shown_suggestions().empty());  // nothing typed yet
  f.type("#WO");
  // Starting with the typed tag first, then holding it; chips are not offered again.
  EXPECT_EQ(f.field.shown_suggestions(), (Tags{"workshop", "network"}));
  EXPECT_TRUE(f.d.try_find_text("network"));

  f.press("Down");
  f.press("Down");
  f.press("Down");  // stays on the last
  EXPECT_EQ(f.field.highlighted(), 1u);
  EXPECT_TRUE(f.d.find(Key("suggestion", "network")).chosen());
  f.press("Up");
  f.press("Enter");
  EXPECT_EQ(f.got, (std::vector<TagEvent>{{TagEventKind::Added, "workshop", true},
                                          {TagEventKind::Typed, ""}}));
  EXPECT_EQ(f.field.tags(), (Tags{"work", "workshop"}));
  EXPECT_FALSE(f.d.try_find(Key("suggestions")));

  f.type("ze");
  f.d.click(f.d.find_text("zeta"));
  f.d.frame();
  EXPECT_EQ(f.got, (std::vector<TagEvent>{{TagEventKind::Added, "zeta", true},
                                          {TagEventKind::Typed, ""}}));
  EXPECT_EQ(f.d.focused().id(), f.entry().id());

  // Up to the top gives Enter back to the typed text.
  f.type("al");
  f.press("Down");
  f.press("Up");
  f.press("Enter");
  EXPECT_EQ(f.field.tags(), (Tags{"work", "workshop", "zeta", "al"}));
}

// An owner that keeps only the list hears of it when a chip comes or goes, not while a tag is
// still being typed.
TEST(TagFieldTest, TheListIsReportedOnlyWhenAChipComesOrGoes) {
  TagField field({"mail"});
  std::optional<Tags> got;
  Driver d(
      [&](Builder& b) { field.view(b, b.root(), Key("edit", 1)); },
      [&](WindowState& s, std::span<const Event> events) { got = field.changed_tags(s, events); });
  d.frame();
  d.type(d.field(Key("edit", 1)), "wor");
  d.frame();
  EXPECT_EQ(got, std::nullopt);
  d.type(d.field(Key("edit", 1)), "k,");
  d.frame();
  EXPECT_EQ(got, (Tags{"mail", "work"}));
  d.frame();
  EXPECT_EQ(got, std::nullopt);
  d.click(d.find(tag_chip_key("mail")).descendant(Kind::Button));
  d.frame();
  EXPECT_EQ(got, Tags{"work"});
}

}  // namespace
}  // namespace tovarn::ui
