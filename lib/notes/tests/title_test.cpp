// A note's title, inline Markdown and tags: what every list, link and export shows of a note.
#include <gtest/gtest.h>

#include "notes_testing.hpp"

namespace tovarn::notes {
namespace {
using namespace testing;

// Writes a missing title or tag as "(none)", so that tables can expect it as plain text.
std::string shown(const std::optional<base::SecretString>& title) {
  return title ? std::string(title->view()) : std::string("(none)");
}

TEST(NoteTitle, TakesTheFirstLineThatYieldsText) {
  struct Case {
    const char* text;
    const char* title;
  };
  // Marks at the start of a line are peeled off in turn: "> - [x] 3. **Buy** _milk_ now" loses the
  // quote, the bullet, the checkbox, the number and then the inline marks. A list number has at
  // most nine digits and a heading at most six "#"; beyond that they are text. A line left with
  // nothing, such as "**", passes the search on to the next one.
  const Case cases[] = {
      {"\n\n## Shopping list ##\n- milk", "Shopping list"},
      {"```\nint main() {}\n```", "int main() {}"},
      {"~~~python\nprint()\n~~~", "print()"},
      {"| a | b |\n|---|:-:|\n| 1 | 2 |", "| a | b |"},
      {"|---|:-:|\n| 1 | 2 |", "| 1 | 2 |"},
      {"> - [x] 3. **Buy** _milk_ now", "Buy milk now"},
      {"> * [X] 12) **bold** and __under__", "bold and under"},
      {"1234567890. ten digits", "1234567890. ten digits"},
      {"123456789. nine digits", "nine digits"},
      {"42 is no list", "42 is no list"},
      {"see #tag", "see #tag"},
      {"#tag", "#tag"},
      {"####### seven", "####### seven"},
      {"###### six", "six"},
      {"# > - quoted heading", "quoted heading"},
      {"######\n#\nsecond", "second"},
      {"Title ending in hashes ###  ", "Title ending in hashes"},
      {"Title\r\nnext", "Title"},
      {"Last line\r", "Last line"},
      {"\t  \n \n", "(none)"},
      {"", "(none)"},
      {"```\n|---|\n~~~", "(none)"},
      {"**\n\nWords", "Words"},
      {"> ", ">"},
      {"- ", "-"},
      // A tab stops the removal of trailing "#"; the strip's trim then takes the tab.
      {"Closed #\t#", "Closed #"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(note::title(c.text)), c.title) << c.text;
  }
}

TEST(NoteTitle, SkipsOnlyFenceLinesAndTableRules) {
  struct Case {
    const char* line;
    bool title_line;
  };
  // This looks at the line alone, so an empty line counts as a title line; it is title() that
  // moves on when such a line yields no text. A table rule must begin with "|", which is why "-|-"
  // is text.
  const Case cases[] = {
      {"```", false},
      {"  ~~~ rust", false},
      {"``", true},
      {"|---|---|", false},
      {"| :-- | --: |", false},
      {"|", false},
      {"|a|", true},
      {"-|-", true},
      {"", true},
      {"text", true},
  };
  for (const auto& c : cases) EXPECT_EQ(note::is_title_line(c.line), c.title_line) << c.line;
}

TEST(NoteMarkdown, StripsInlineMarks) {
  struct Case {
    const char* text;
    const char* plain;
  };
  // An underscore between word characters stays, accented letters included. A link needs its "("
  // right after the "]". Tildes go in pairs, so "~~~" leaves one. A backslash is dropped only
  // before a character that it can escape, so "\q" and a backslash at the end stay.
  const Case cases[] = {
      {"see [the docs](https://x.example/a_b) now", "see the docs now"},
      {"![a *logo*](logo.png) caption", "a logo caption"},
      {"a [b without close", "a [b without close"},
      {"[a](b", "[a](b"},
      {"[a] (b)", "[a] (b)"},
      {"[esc \\] still](t) x", "esc ] still x"},
      {"[one](x) and [two](y)", "one and two"},
      {"snake_case _edge_ x_", "snake_case edge x"},
      {"naïve_café ü_1", "naïve_café ü_1"},
      {"\\*literal\\* and \\_", "*literal* and _"},
      {"\\\\*", "\\"},
      {"a \\q b\\", "a \\q b\\"},
      {"~~struck~~ text ~ tilde ~~~", "struck text ~ tilde ~"},
      {"`code` **bold** *it*", "code bold it"},
      {"wow! [x](y)", "wow! x"},
      {"!\\[not an image]", "![not an image]"},
      {"  spaced  ", "spaced"},
      {"## heading stays", "## heading stays"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(note::strip_inline_markdown(c.text).view(), c.plain) << c.text;
  }
}

// A line of brackets that never close is searched once, not once per bracket.
TEST(NoteMarkdown, UnclosedBracketsStayLinear) {
  // The "]" is there but the "(" after it is not closed, so no bracket forms a link and the size
  // must not change. Searching again from each of the 2^20 brackets would take around 2^39 steps,
  // and the test would hardly finish.
  std::string line(1 << 20, '[');
  line += "](";
  EXPECT_EQ(note::strip_inline_markdown(line).size(), line.size());
  EXPECT_TRUE(note::title(std::string(1 << 18, '(') + std::string(1 << 18, '[') + "]").has_value());
}

TEST(NoteTags, NormalizesAsTheVaultDoes) {
  struct Case {
    const char* typed;
    const char* tag;
  };
  // The table keeps a pointer into this string, so it must outlive the rows.
  const std::string long_tag(40, 'A');
  // Spaces are trimmed before the "#" is removed and not again afterwards, so "# spaced" keeps its
  // inner space. The long tag comes back cut short.
  const Case cases[] = {
      {"  #Work  ", "work"}, {"# spaced", " spaced"},
      {"###", "(none)"},     {" \t", "(none)"},
      {"ÄÖÜ", "äöü"},        {long_tag.c_str(), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(note::normalize_tag(c.typed)), c.tag) << c.typed;
}

TEST(NoteTags, MergeAppendsNewTagsAndSorts) {
  // "beta" is listed twice in what is added but goes in once.
  Tags tags = tags_of({"zeta"});
  const Tags added = tags_of({"beta", "alpha", "beta"});
  EXPECT_TRUE(note::merge_tags(tags, added));
  EXPECT_EQ(tags, tags_of({"alpha", "beta", "zeta"}));

  const Tags again = tags_of({"zeta"});
  EXPECT_FALSE(note::merge_tags(tags, again));
  EXPECT_EQ(tags, tags_of({"alpha", "beta", "zeta"}));

  // A stored list out of order is sorted even when nothing is added; a prefix sorts first.
  Tags unsorted = tags_of({"ab", "a", "B"});
  // The result tells only whether a tag was added, not whether the order changed. Sorting is by
  // byte value, so "B" comes before "a".
  EXPECT_FALSE(note::merge_tags(unsorted, {}));
  EXPECT_EQ(unsorted, tags_of({"B", "a", "ab"}));
}

}  // namespace
}  // namespace tovarn::notes
