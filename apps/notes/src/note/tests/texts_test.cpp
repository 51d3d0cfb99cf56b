// The texts derived from notes: links, the export's rewrite, search, previews, titles, conflict
// copies, hex ids and the name order. Every function takes arbitrary bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "note_testing.hpp"
#include "tovarn/notes_app/note_texts.hpp"

namespace tovarn::notes_app {
namespace {
using namespace testing;

// Feeds tables of input and expected text to the functions that read and derive note texts, from
// links and export to search, previews, titles, conflict copies, ids and name order. The ids here
// serve as link targets, and small helpers build the links so that the cases stay readable. Some
// tests join two functions, such as making a link and then rewriting it for export. Others use
// very large inputs, where repeated scanning would show as a run that hardly ends. Broken UTF-8
// appears among the cases because the functions have to accept it.
const ItemId kA = id_of(0xa1);
const ItemId kB = id_of(0xb2);
const ItemId kC = id_of(0xc3);

std::string hex(const ItemId& id) {
  return proto::to_string(id);
}
// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char may hold. The ids begin with a letter digit, so upper case really changes them: a1
// becomes A1.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  return s;
}
// The label goes in exactly as given, without the escaping that note_link does, so the cases write
// their own backslashes.
std::string link_to(std::string_view label, const ItemId& id) {
  return "[" + std::string(label) + "](note:" + hex(id) + ")";
}

// The title is neither trimmed nor repaired: outer spaces, parentheses, asterisks and a broken
// byte pass through. Each bracket gets its own backslash, so "]]" becomes "\]\]".
TEST(NoteLink, EscapesBracketsAndBackslashesOnly) {
  struct Case {
    std::string title;
    std::string label;
  };
  const Case cases[] = {
      {"Shopping list", "Shopping list"},
      {"a [b] \\c", "a \\[b\\] \\\\c"},
      {"]]", "\\]\\]"},
      {"", ""},
      {"  Grüße (2024) *bold* ", "  Grüße (2024) *bold* "},
      {"broken \xff byte", "broken \xff byte"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(note::note_link(c.title, kA).view(), "[" + c.label + "](note:" + hex(kA) + ")")
        << c.title;
  }
}

TEST(NoteLink, LinkedIdsEachOnceInOrderOfFirstAppearance) {
  const auto a = hex(kA);
  const auto b = hex(kB);
  struct Case {
    std::string text;
    std::vector<ItemId> ids;
  };
  // A match is "](note:" in lower case, exactly 32 hex digits and then ")". The digits may be in
  // either case, and duplicates are judged by the id they spell, so the A1 and a1 forms count as
  // one.
  const Case cases[] = {
      {"no links at all", {}},
      {"", {}},
      {link_to("b", kB) + " " + link_to("a", kA) + " " + link_to("b again", kB), {kB, kA}},
      {"[A](note:" + upper(a) + ") and " + link_to("a", kA), {kA}},
      // Whatever surrounds the pattern: escaped brackets, no brackets, the "[[" forms.
      {"\\[escaped\\](note:" + a + ")", {kA}},
      {"](note:" + a + ")", {kA}},
      {"[[" + link_to("x", kA) + "]]", {kA}},
      {"[[Plain wiki words]] [[x]](note:" + b + ")", {kB}},
      // A broken first try does not hide one that starts inside it.
      {"](note:](note:" + a + ")", {kA}},
      {"](note:" + a.substr(1) + ")", {}},
      {"](note:" + a + " )", {}},
      {"](note:" + a + "x)", {}},
      {"](note:" + a, {}},
      {"](note:" + a.substr(0, 31) + "g)", {}},
      {"](Note:" + a + ")", {}},
      {"] (note:" + a + ")", {}},
      {"\xff\xfe](note:" + a + ")\xc3", {kA}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(note::linked_note_ids(c.text), c.ids) << c.text;
  }
}

// Looking each id up by walking the list found so far would take about 5 billion comparisons for
// 100,000 ids. Nothing is timed here; such a change would show as a very slow test.
TEST(NoteLink, ANoteOfManyLinksIsReadWithoutRescanningTheList) {
  std::string text;
  std::vector<ItemId> ids;
  for (std::uint32_t i = 0; i < 100'000; ++i) {
    ItemId id;
    // The counter's byte order depends on the machine, which does not matter: the ids just have to
    // be distinct.
    std::memcpy(id.bytes.data(), &i, sizeof i);
    ids.push_back(id);
    text += link_to("n", id);
  }
  // Repeats the very first id after all the others, so the duplicate has to be recognised across
  // the whole list.
  text += link_to("first again", ids.front());
  EXPECT_EQ(note::linked_note_ids(text), ids);
}

TEST(NoteExport, RelativePathsAsLinkTargets) {
  struct Case {
    const char* folder;
    const char* file;
    const char* link;
  };
  // Paths are compared by component and not by string prefix: "/out/Work (2)" lies outside
  // "/out/Work" and needs "../". Spaces, parentheses, angle brackets, "#" and "%" are
  // percent-encoded, while square brackets and "ß" stay as they are.
  const Case cases[] = {
      {"/out/Work", "/out/Work/Plan.md", "Plan.md"},
      {"/out", "/out/Work/Plan.md", "Work/Plan.md"},
      {"/out/Work/Sub", "/out/Home/b c.md", "../../Home/b%20c.md"},
      {"/out/Work", "/out/Work (2)/<t> #1 100%.md", "../Work%20%282%29/%3Ct%3E%20%231%20100%25.md"},
      {"out/Work", "out/Work/Straße [x].md", "Straße%20[x].md"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(export_md::link_path(export_md::relative_path(c.folder, c.file)), c.link)
        << c.folder << " -> " << c.file;
  }
}

TEST(NoteExport, RewritesLinksToExportedNotesAndUnwrapsTheRest) {
  // kC is left out on purpose: links to it stand for notes that are not exported and shrink to
  // their label.
  const export_md::ExportedPaths paths{
      {kA, "/out/Work/Plan A.md"},
      {kB, "/out/Home (old)/Notes.md"},
  };
  const auto a = hex(kA);
  const auto c_hex = hex(kC);
  struct Case {
    std::string text;
    std::string out;
  };
  // Targets are relative to /out/Work, the folder passed for every case, so kA needs no folder
  // part and kB starts with "../". An escaped "[" opens no label, which is why the backslashed
  // link stays unchanged. Adjacent links are handled one after another with nothing between them:
  // the middle one of three becomes a bare "2".
  const Case cases[] = {
      {link_to("x", kA), "[x](Plan%20A.md)"},
      {"see " + link_to("y", kB) + " now", "see [y](../Home%20%28old%29/Notes.md) now"},
      {"[x](note:" + upper(a) + ")", "[x](Plan%20A.md)"},
      {link_to("a\\]b", kA), "[a\\]b](Plan%20A.md)"},
      {link_to("", kA), "[](Plan%20A.md)"},
      // Left out of the export: the label alone, escapes as typed.
      {"before " + link_to("Gone \\[1\\]", kC) + " after", "before Gone \\[1\\] after"},
      {link_to("", kC), ""},
      {link_to("\xff", kC), "\xff"},
      // Not note links, or no links at all: unchanged.
      {"[web](https://example.org/a_(b)", "[web](https://example.org/a_(b)"},
      {"\\" + link_to("x", kA), "\\" + link_to("x", kA)},
      {"[x] (note:" + a + ")", "[x] (note:" + a + ")"},
      {"[x](note:" + a, "[x](note:" + a},
      {"[x](note:" + a + " )", "[x](note:" + a + " )"},
      {"[x](note:" + a.substr(1) + ")", "[x](note:" + a.substr(1) + ")"},
      {"[x", "[x"},
      {"]](([[", "]](([["},
      // The first "]" that is not escaped closes the label; the target follows the last "](".
      {"[[x](note:" + a + ")]", "[[x](Plan%20A.md)]"},
      {"[a](b](note:" + a + ")", "[a](Plan%20A.md)"},
      {"[[Wiki words]] " + link_to("x", kA), "[[Wiki words]] [x](Plan%20A.md)"},
      {"a [ b " + link_to("x", kA), "a [ b [x](Plan%20A.md)"},
      {link_to("1", kA) + link_to("2", kC) + link_to("3", kB),
       "[1](Plan%20A.md)2[3](../Home%20%28old%29/Notes.md)"},
      {"[x](note:" + c_hex + ")" + "[y](note:" + c_hex + ")", "xy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(export_md::rewrite_note_links(c.text, paths, "/out/Work").view(), c.out) << c.text;
  }
}

// Whatever the title holds, note_link's escaping must make it read back as one label. The title
// that itself looks like a link to kB is the sharpest case: its "]" is escaped, so the id inside
// it is not taken as the target.
TEST(NoteExport, LinksThatNoteLinkMadeRewriteWhateverTheTitle) {
  const export_md::ExportedPaths paths{{kA, "/out/Plan.md"}};
  const std::string titles[] = {
      "plain", "a]b", "ends in \\", "\\[", "[[x]]", "](note:" + hex(kB) + ")", "\\\\]\\", "",
  };
  for (const auto& title : titles) {
    const std::string link(note::note_link(title, kA).view());
    // Cuts out the escaped label, not the title: the link less its "[", the 8 characters of
    // "](note:)" and the 32 digits. For "plain" that is 46 - 1 - 8 - 32 = 5.
    const auto label = link.substr(1, link.size() - 1 - std::string_view("](note:)").size() - 32);
    EXPECT_EQ(export_md::rewrite_note_links(link, paths, "/out").view(), "[" + label + "](Plan.md)")
        << title;
    // With no exported paths the same link loses its wrapping and keeps the label, backslashes
    // included.
    EXPECT_EQ(export_md::rewrite_note_links(link, {}, "/out").view(), label) << title;
  }
  // A backslash that is itself escaped escapes nothing.
  EXPECT_EQ(export_md::rewrite_note_links("\\\\" + link_to("x", kA), paths, "/out").view(),
            "\\\\[x](Plan.md)");
  // Of three backslashes the first two pair up and the third escapes the "[", so this is no link
  // and stays unchanged.
  EXPECT_EQ(export_md::rewrite_note_links("\\\\\\" + link_to("x", kA), paths, "/out").view(),
            "\\\\\\" + link_to("x", kA));
}

TEST(NoteExport, ManyUnmatchedBracketsAreReadInOnePass) {
  // A note of brackets that never close: each "[" must not scan the rest of the text again.
  const std::string text(1 << 20, '[');
  EXPECT_EQ(export_md::rewrite_note_links(text, {}, "/out").view(), text);
  // Here a closing bracket does exist, but no "(" follows it, so finding a "]" must not set off a
  // new scan for each "[".
  const std::string opens = std::string(1 << 20, '[') + std::string(1 << 20, ']');
  EXPECT_EQ(export_md::rewrite_note_links(opens, {}, "/out").view(), opens);
  // A long run of backslashes before "]" checks that deciding whether a bracket is escaped does
  // not count back over the run again and again.
  const std::string escapes = std::string(1 << 20, '\\') + "]" + std::string(1 << 20, '[');
  EXPECT_EQ(export_md::rewrite_note_links(escapes, {}, "/out").view(), escapes);
}

// Words are split at white space, the no-break space included, and may match in any order. A plain
// word may sit anywhere in the text or in a tag; a word with "#" must begin a tag and ignores the
// text. A lone "#" asks for nothing.
TEST(NoteSearch, EveryWordMustMatch) {
  struct Case {
    const char* text;
    std::initializer_list<std::string_view> tags;
    const char* search;
    bool matches;
  };
  // In "ocer #gro notes" the first word is inside the tag "groceries", the second is its beginning
  // and the third is in the text. "#or" fails on "work" because it is not at the start. Capital
  // sigma at the end of a word lowers to the final form, bytes cf 82, so a search for the other
  // small sigma, cf 83, misses.
  const Case cases[] = {
      {"anything", {}, "", true},
      {"anything", {}, " \t\n\xc2\xa0", true},
      {"untagged", {}, "#", true},
      {"x", {"work", "home"}, "#wo", true},
      {"x", {"work"}, "#WO", true},
      {"x", {"work"}, "#or", false},
      {"#work in the text", {}, "#work", false},
      {"x", {"work"}, "# #work", true},
      {"Buy Milk today", {}, "milk BUY", true},
      {"Buy milk", {}, "milk bread", false},
      {"notes", {"groceries"}, "ocer", true},
      {"notes", {"groceries"}, "ocer #gro notes", true},
      {"buy milk",
       {},
       "milk\xc2\xa0"
       "buy",
       true},
      // Full lower case, not case folding: "SS" is no "ß", and "İ" keeps its dot.
      {"STRASSE", {}, "ss", true},
      {"Straße", {}, "STRASSE", false},
      {"GROẞ", {}, "groß", true},
      {"İstanbul", {}, "İSTANBUL", true},
      {"İstanbul", {}, "istanbul", false},
      {"ΟΔΟΣ", {}, "οδο\xcf\x83", false},
      {"ΟΔΟΣ", {}, "οδο\xcf\x82", true},
      {"ΟΔΟΣ", {}, "ΟΔΟΣ", true},
      // Broken bytes become U+FFFD on both sides; the intact words still match.
      {"caf\xff latte", {}, "LATTE", true},
      {"a\xff", {}, "\xfe", true},
  };
  for (const auto& c : cases) {
    const auto tags = tags_of(c.tags);
    EXPECT_EQ(note::matches_search(c.text, tags, c.search), c.matches)
        << c.text << " / " << c.search;
  }
}

// Joins the lines after the title with single spaces, dropping Markdown marks and lines that hold
// nothing else, such as code fences and table rules.
TEST(NotePreview, LinesAfterTheTitleUpToTheLimit) {
  const std::string line30(30, 'x');
  const std::string line59(59, 'y');
  const std::string line60(60, 'z');
  struct Case {
    std::string text;
    std::string preview;
  };
  // The length is checked after a line is added, with the joining spaces counted. Three lines of
  // 30 make 92, so a fourth is taken, giving 123, and the fifth is left out. 59 + 1 + 60 is
  // exactly 120, so "w" still goes in and "v" does not.
  const Case cases[] = {
      {"Title\nsecond line\nthird", "second line third"},
      {"Title only", ""},
      {"", ""},
      {"\n \n\t", ""},
      {"Title\r\nnext\r\n", "next"},
      {"# Title\n\n```\ncode\n```\n| a | b |\n|---|---|\n- [ ] item **one**\n## Heading ##",
       "code | a | b | item one Heading"},
      // The line that passes 120 bytes is kept whole; reaching 120 exactly is not passing.
      {"T\n" + line30 + "\n" + line30 + "\n" + line30 + "\n" + line30 + "\n" + line30,
       line30 + " " + line30 + " " + line30 + " " + line30},
      {"T\n" + line59 + "\n" + line60 + "\nw\nv", line59 + " " + line60 + " w"},
      {"T\n" + std::string(500, 'l') + "\nmore", std::string(500, 'l')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(note::preview_line(c.text).view(), c.preview) << c.text;
  }
}

TEST(NoteTitle, TitleOrEmpty) {
  struct Case {
    const char* text;
    const char* title;
  };
  // The fallback depends on what remains once the marks are gone, so a note of code fences alone
  // counts as empty. The link case uses an id that is too short to be valid: the title shows the
  // label regardless.
  const Case cases[] = {
      {"", "Empty note"},
      {"  \n\t\n", "Empty note"},
      {"```\n```", "Empty note"},
      {"\n## Hello **world**\nbody", "Hello world"},
      {"[Link](note:00) text", "Link text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(note::title_or_empty(c.text).view(), c.title) << c.text;
  }
}

TEST(NoteConflictCopy, MarksTheFirstLineOnce) {
  struct Case {
    std::string text;
    std::string copy;
  };
  // The mark goes after the last visible character of the first line that is not blank. White
  // space behind it, including "\r" and the no-break space, stays behind it, so line endings
  // survive. A blank note has no such line: it gets "Conflict copy" as a new first line, with its
  // own content kept below.
  const Case cases[] = {
      {"Word  \nrest", "Word (conflict copy)  \nrest"},
      {"Title", "Title (conflict copy)"},
      {"\n\n  Title\nbody", "\n\n  Title (conflict copy)\nbody"},
      {"Title\r\nbody", "Title (conflict copy)\r\nbody"},
      {"Straße\xc2\xa0\nx", "Straße (conflict copy)\xc2\xa0\nx"},
      {"# Heading #", "# Heading # (conflict copy)"},
      {"\xff\n", "\xff (conflict copy)\n"},
      {"", "Conflict copy\n"},
      {"  \n\t", "Conflict copy\n  \n\t"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(note::conflict_copy_text(c.text).view(), c.copy) << c.text;
  }
}

TEST(NoteHexId, ExactlyThirtyTwoDigits) {
  const auto a = hex(kA);
  struct Case {
    std::string text;
    std::optional<ItemId> id;
  };
  // The cases starting with a space, "0x" or "+" are 32 characters long, so the length check alone
  // would let them through. Number parsers of the C library accept such prefixes; this one must
  // not.
  const Case cases[] = {
      {a, kA},
      {upper(a), kA},
      {"A1" + a.substr(2), kA},
      {"", std::nullopt},
      {a.substr(1), std::nullopt},
      {a + "0", std::nullopt},
      {a + "00", std::nullopt},
      {a.substr(0, 31) + "g", std::nullopt},
      {" " + a.substr(1), std::nullopt},
      {"0x" + a.substr(2), std::nullopt},
      {"+" + a.substr(1), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_hex_id(c.text), c.id) << c.text;
  }
}

TEST(NoteNameOrder, KindThenLowerCaseBytes) {
  using std::weak_ordering;
  struct Case {
    const char* a;
    const char* b;
    weak_ordering order;
  };
  // Equivalent does not mean equal: "abc" and "ABC" differ as strings but tie in this order. A
  // name that is a prefix of another comes first, so "ab" precedes "ABC".
  const Case names[] = {
      {"apple", "Banana", weak_ordering::less},
      {"B", "a", weak_ordering::greater},
      {"abc", "ABC", weak_ordering::equivalent},
      {"ab", "ABC", weak_ordering::less},
      {"", "a", weak_ordering::less},
      // Bytes of the lower-case forms: "ä" (c3 a4) after "z", "ß" after "ss", "İ" as "i" + U+0307.
      {"Ärger", "zebra", weak_ordering::greater},
      {"ß", "SS", weak_ordering::greater},
      {"İ", "i", weak_ordering::greater},
      {"İ", "i\xcc\x87", weak_ordering::equivalent},
      {"\xff", "z", weak_ordering::greater},
  };
  for (const auto& c : names) {
    EXPECT_EQ(note::name_order(c.a, c.b), c.order) << c.a << " / " << c.b;
  }
  struct KindCase {
    note::KindAndName a;
    note::KindAndName b;
    weak_ordering order;
  };
  // The kind decides first and the name just breaks ties: kind 5 with "a" comes after kind 0 with
  // "z".
  const KindCase kinds[] = {
      {{1, "zeta"}, {2, "alpha"}, weak_ordering::less},
      {{2, "a"}, {2, "B"}, weak_ordering::less},
      {{3, "X"}, {3, "x"}, weak_ordering::equivalent},
      {{5, "a"}, {0, "z"}, weak_ordering::greater},
  };
  for (const auto& c : kinds) {
    EXPECT_EQ(note::name_order(c.a, c.b), c.order) << c.a.name << " / " << c.b.name;
  }
}

TEST(NoteNameOrder, StableSortKeepsEqualNamesInTheirOrder) {
  std::vector<std::string_view> names{"b", "Work", "B", "a", "work", "A", "WORK"};
  // The comparison must be strictly less: with "<= 0" two equal names would each sort before the
  // other, which breaks what stable_sort requires. The three spellings of "work" tie and keep
  // their input order, Work, work, WORK.
  std::stable_sort(names.begin(), names.end(),
                   [](auto x, auto y) { return note::name_order(x, y) < 0; });
  EXPECT_EQ(names, (std::vector<std::string_view>{"a", "A", "b", "B", "Work", "work", "WORK"}));
}

}  // namespace
}  // namespace tovarn::notes_app
