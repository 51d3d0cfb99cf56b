// The Markdown model over snippets, the code highlighter, and the editor's completion and range
// replacement in the window state.

#include <gtest/gtest.h>

#include <string>

#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/highlight.hpp"
#include "tovarn/ui/markdown.hpp"
#include "tovarn/ui/window_state.hpp"

namespace tovarn::ui {
namespace {

// Checks the Markdown model, the code highlighter and the window state's editor and preview by
// comparing results with literal text. block_name and outline flatten a parsed MarkdownDoc into
// one string, so a whole tree is compared at once; the highlighter cases flatten their runs the
// same way. The state tests build a frame with a Builder, play the user through the user_ calls,
// then read back text, caret, completion, edits and events. Within a test those calls share one
// WindowState, so their order matters.
const char* block_name(MdBlockKind k) {
  switch (k) {
    case MdBlockKind::Document:
      return "doc";
    case MdBlockKind::Quote:
      return "quote";
    case MdBlockKind::BulletList:
      return "ul";
    case MdBlockKind::OrderedList:
      return "ol";
    case MdBlockKind::Item:
      return "li";
    case MdBlockKind::Rule:
      return "hr";
    case MdBlockKind::Heading:
      return "h";
    case MdBlockKind::Code:
      return "code";
    case MdBlockKind::Html:
      return "html";
    case MdBlockKind::Paragraph:
      return "p";
    case MdBlockKind::Table:
      return "table";
    case MdBlockKind::TableHead:
      return "thead";
    case MdBlockKind::TableBody:
      return "tbody";
    case MdBlockKind::TableRow:
      return "tr";
    case MdBlockKind::HeaderCell:
      return "th";
    case MdBlockKind::Cell:
      return "td";
  }
  // The switch has no default, so a compiler that warns about unhandled enumerators can point out
  // a kind added later. Such a value ends up here and shows as "?" in the outline.
  return "?";
}

// One line per block below the document: its depth, kind, details and runs, a run written with
// its styles and link: "*em*", "**strong**", "`code`", "~~del~~", "!img!", "<html>", "[text|n]".
std::string outline(const MarkdownDoc& doc) {
  std::string out;
  // Block 0 is the document itself and is left out, which is why an empty source gives an empty
  // outline.
  for (std::size_t i = 1; i < doc.blocks.size(); ++i) {
    const MdBlock& b = doc.blocks[i];
    int depth = 0;
    // Climbs the parent indexes and stops at the document, so top-level blocks have depth 0. The
    // paragraph "deep" in the nested list case has li, ul, li and ul above it: depth 4, eight
    // spaces.
    for (std::uint32_t p = b.parent; p != 0 && p != kMdNone; p = doc.blocks[p].parent) ++depth;
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ');
    out += block_name(b.kind);
    // Level is a heading's rank or an ordered list's first number: "# Title" gives h1 and "3. x"
    // gives ol3. Zero prints nothing.
    if (b.level) out += std::to_string(b.level);
    if (b.kind == MdBlockKind::Code) out += "{" + std::string(doc.info_of(b)) + "}";
    // A block's task is an index into doc.tasks, and kMdNone means it has no box, so it must be
    // tested before indexing.
    if (b.task != kMdNone) out += doc.tasks[b.task].checked ? "[x]" : "[ ]";
    // The alignment is printed as the enum's number, so the expected strings depend on the enum's
    // order: ":--" shows as @1 and "--:" as @3.
    if (b.align != MdAlign::Default) out += "@" + std::to_string(static_cast<int>(b.align));
    if (b.run_count) out += ' ';
    for (std::uint32_t r = 0; r < b.run_count; ++r) {
      // A block's runs lie side by side in doc.runs, run_count of them starting at first_run.
      const MdRun& run = doc.runs[b.first_run + r];
      std::string t(doc.run_text(run));
      // A hard break is written as a backslash and an n, so it stays on the block's line and
      // differs from a soft break, which shows as a space: "a\nb c".
      if (run.kind == MdRunKind::HardBreak) t = "\\n";
      // The wrapping order is part of the expected strings: emphasis goes innermost and the link
      // outermost, as in "[*b*|0]". Moving one of these lines changes the outline of runs with
      // several styles.
      if (run.style & kEmphasis) t = "*" + t + "*";
      if (run.style & kStrong) t = "**" + t + "**";
      if (run.style & kCodeSpan) t = "`" + t + "`";
      if (run.style & kStrike) t = "~~" + t + "~~";
      if (run.style & kImageText) t = "!" + t + "!";
      if (run.style & kHtml) t = "<" + t + ">";
      if (run.link != kMdNone) t = "[" + t + "|" + std::to_string(run.link) + "]";
      out += t;
    }
    out += '\n';
  }
  return out;
}

// Each run is wrapped by itself, so neighbouring runs of one link or image repeat its marks: "[a
// *b*](...)" gives "[a |0][*b*|0]", two runs that share link 0. Code and HTML blocks keep their
// final newline, hence the blank line or lone ">" after them.
TEST(MarkdownModel, Snippets) {
  struct Case {
    const char* source;
    const char* outline;
  };
  const Case cases[] = {
      {"# Title\n\ntext *em* **b** `c` ~~d~~", "h1 Title\np text *em* **b** `c` ~~d~~\n"},
      {"a  \nb\nc", "p a\\nb c\n"},
      {"- one\n- two\n  - deep",
       "ul\n  li\n    p one\n  li\n    p two\n    ul\n      li\n        p deep\n"},
      {"3. x\n\n4. y", "ol3\n  li\n    p x\n  li\n    p y\n"},
      {"- [ ] open\n- [x] done\n- [X] also",
       "ul\n  li[ ]\n    p open\n  li[x]\n    p done\n  li[x]\n    p also\n"},
      {"| a | b |\n|:--|--:|\n| 1 | 2 |",
       "table\n  thead\n    tr\n      th@1 a\n      th@3 b\n  tbody\n    tr\n      td@1 1\n      "
       "td@3 2\n"},
      {"```rust,ignore extra\nfn x() {}\n```", "code{rust,ignore extra} fn x() {}\n\n"},
      {"    indented\n", "code{} indented\n\n"},
      {"> quote\n\n---", "quote\n  p quote\nhr\n"},
      {"[a *b*](http://x.org/a \"t\")", "p [a |0][*b*|0]\n"},
      {"[a](<x y> 'z') [c](\\(p\\)) <http://auto> <me@x.org>",
       "p [a|0] [c|1] [http://auto|2] [me@x.org|3]\n"},
      {"![alt *t*](pic.png) &amp; &copy; &#x41; &#0; &bogus;",
       "p !alt !!*t*! & \xc2\xa9 A \xef\xbf\xbd &bogus;\n"},
      {"<div>\n*no*\n</div>\n\ninline <b>bold</b>",
       "html <<div>\n*no*\n</div>\n>\np inline <<b>>bold<</b>>\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    const MarkdownDoc doc = parse_markdown(c.source);
    EXPECT_EQ(outline(doc), c.outline) << c.source;
    // The model must keep its source byte for byte, because link spans and task offsets count into
    // it.
    EXPECT_EQ(doc.source, c.source);
  }
}

// Covers inline links, both kinds of autolink and a reference link, numbered in the order they
// appear in the text.
TEST(MarkdownModel, LinksKeepTheirDestinationAndSpan) {
  const std::string src =
      "x [a](<p q> \"t\") [c](\\(p\\)&amp;) <http://auto> <me@x.org> [r]\n\n"
      "[r]: http://ref%20x";
  const MarkdownDoc doc = parse_markdown(src);
  ASSERT_EQ(doc.links.size(), 5u);
  // Angle brackets, backslash escapes and entities are resolved, and an e-mail autolink gains
  // "mailto:". Percent escapes stay as written, so "%20" is not turned into a space.
  const char* dest[] = {"p q", "(p)&", "http://auto", "mailto:me@x.org", "http://ref%20x"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(doc.links[i].destination, dest[i]) << i;
  EXPECT_EQ(doc.links[0].title, "t");
  // The link spans its brackets and destination, so a click anywhere on it finds it.
  auto span = [&](std::size_t i) {
    return src.substr(doc.links[i].source_begin,
                      doc.links[i].source_end - doc.links[i].source_begin);
  };
  EXPECT_EQ(span(0), "[a](<p q> \"t\")");
  EXPECT_EQ(span(1), "[c](\\(p\\)&amp;)");
  EXPECT_EQ(span(2), "<http://auto>");
  // A reference link spans only the place where it is used, not the line that defines its
  // destination.
  EXPECT_EQ(span(4), "[r]");
  // Offset 2 is the opening bracket, the first byte of the span, and already counts as inside.
  // Offset 0 is the "x" before the link and finds nothing.
  EXPECT_EQ(link_at(doc, 2), 0u);
  EXPECT_EQ(link_at(doc, static_cast<std::uint32_t>(src.find("t\")"))), 0u);
  EXPECT_EQ(link_at(doc, 0), std::nullopt);
}

// Offsets count bytes from the start of the source to the opening bracket. The first line takes 8
// bytes and the second box follows 4 more, so it is at 12; the third is at 21. The last "[ ]" is
// in no list item and is not a task.
TEST(MarkdownModel, TaskBoxesFlipAtTheirOffset) {
  const std::string src = "- [ ] a\n  - [x] b\n1. [X] c\n\n[ ] not a box";
  const MarkdownDoc doc = parse_markdown(src);
  ASSERT_EQ(doc.tasks.size(), 3u);
  EXPECT_EQ(doc.tasks[0].offset, 2u);
  EXPECT_EQ(doc.tasks[1].offset, src.find("[x]"));
  EXPECT_EQ(doc.tasks[2].offset, src.find("[X]"));
  EXPECT_EQ(toggle_task(src, 2), "- [x] a\n  - [x] b\n1. [X] c\n\n[ ] not a box");
  // A capital X counts as checked and is cleared to a space; checking a box writes a lowercase x,
  // as above.
  EXPECT_EQ(toggle_task(src, doc.tasks[2].offset), "- [ ] a\n  - [x] b\n1. [ ] c\n\n[ ] not a box");
  // Anything but a box, or an offset past the end, changes nothing.
  EXPECT_EQ(toggle_task(src, 0), src);
  // Only two bytes are left from here, fewer than the three a box takes up.
  EXPECT_EQ(toggle_task(src, static_cast<std::uint32_t>(src.size() - 2)), src);
  EXPECT_EQ(toggle_task(src, 1'000'000), src);
}

// Only a comma cuts the info text. Spaces and letter case are kept, so "rust ignore" stays one
// name, for which the highlighter cases below expect no runs.
TEST(MarkdownModel, CodeLanguageIsTheInfoBeforeTheFirstComma) {
  EXPECT_EQ(code_language("rust,ignore"), "rust");
  EXPECT_EQ(code_language("Rust Nightly, x"), "Rust Nightly");
  EXPECT_EQ(code_language(",x"), "");
  EXPECT_EQ(code_language(""), "");
}

TEST(Highlighter, RunsByLanguage) {
  const Color light = Color::rgb(0xffffff);
  struct Case {
    const char* language;
    const char* code;
    const char* runs;  // each run as K S C N and its text, separated by "|"
  };
  // Text that gets no colour yields no run, so identifiers and punctuation are missing from the
  // expected strings. "RS" shows that case is ignored, and the Rust case that the lifetime 'a is
  // not taken for a string. An empty or unknown language gives no runs.
  const Case cases[] = {
      {"rust", "fn main() { let s = \"a\\\"b\"; 'x'; 'a: loop {} } // end",
       "K fn|K let|S \"a\\\"b\"|S 'x'|K loop|C // end"},
      {"RS", "let x = 0x1F_u8 + 1.5e-3;", "K let|N 0x1F_u8|N 1.5e-3"},
      {"cpp", "#include <x>\n/* a\nb */ int y2 = 2;", "K #include|C /* a\nb */|K int|N 2"},
      {"python", "def f():\n    \"\"\"doc\n\"\"\"  # c\n    return None",
       "K def|S \"\"\"doc\n\"\"\"|C # c|K return|K None"},
      {"sql", "SELECT a FROM t -- c", "K SELECT|K FROM|C -- c"},
      {"sh", "echo \"$HOME\" $X ${Y} # c", "K echo|S \"$HOME\"|K $X|K ${Y}|C # c"},
      {"json", "{\"a\": [1, true, null]}", "S \"a\"|N 1|K true|K null"},
      {"html", "<!-- c --><a href=\"x\">t</a>", "C <!-- c -->|K a|S \"x\"|K a"},
      {"diff", "--- a\n+++ b\n@@ x\n-old\n+new\n ctx", "C --- a|C +++ b|C @@ x|K -old|S +new"},
      {"go", "x := `raw\nstr` // c", "S `raw\nstr`|C // c"},
      {"ts", "const n: number = 1;", "K const|K number|N 1"},
      {"yaml", "a: true # c", "K true|C # c"},
      {"toml", "x = \"\"\"m\"\"\"", "S \"\"\"m\"\"\""},
      {"css", "a { color: #fff !important; } /* c */", "K !important|C /* c */"},
      {"java", "public class A {}", "K public|K class"},
      {"js", "let t = `a${b}`;", "K let|S `a${b}`"},
      {"c", "int a; 'c'", "K int|S 'c'"},
      {"", "int a;", ""},
      {"rust ignore", "fn x", ""},
      {"cobol", "MOVE", ""},
  };
  for (const Case& c : cases) {
    std::string got;
    const std::string_view code = c.code;
    for (const CodeRun& r : highlight_code(c.language, code, light)) {
      if (!got.empty()) got += '|';
      // The role's number picks the letter, so the enum must keep keyword, string, comment and
      // number as 0 to 3; another order would mislabel the runs.
      got += "KSCN"[static_cast<int>(r.role)];
      got += ' ';
      // Begin and end are byte offsets into the code, with end just past the run's last byte.
      got += code.substr(r.begin, r.end - r.begin);
    }
    EXPECT_EQ(got, c.runs) << c.language << ": " << c.code;
  }
}

TEST(Highlighter, ColourSetFollowsTheBackgroundsLuminance) {
  // Just below and at 0.5: grey 0x7f is 0.498, 0x80 is 0.502.
  const Color below = Color::rgb(0x7f7f7f), above = Color::rgb(0x808080);
  EXPECT_LT(luminance(below), 0.5f);
  EXPECT_GE(luminance(above), 0.5f);
  EXPECT_EQ(code_color(CodeRole::Keyword, below), Color::rgb(0xff7b72));
  EXPECT_EQ(code_color(CodeRole::Keyword, above), Color::rgb(0xcf222e));
  // Pure green is light (0.7152), pure blue dark (0.0722) though its sum of channels is the same.
  EXPECT_EQ(code_color(CodeRole::String, Color::rgb(0x00ff00)), Color::rgb(0x0a3069));
  EXPECT_EQ(code_color(CodeRole::String, Color::rgb(0x0000ff)), Color::rgb(0xa5d6ff));
  // The background passed in decides the colour stored in each run, so the runs must be made again
  // when the background changes.
  const auto runs = highlight_code("c", "int", Color::rgb(0x0000ff));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].color, Color::rgb(0xff7b72));
  EXPECT_TRUE(knows_language("Python"));
  EXPECT_FALSE(knows_language("python3 "));
}

class EditorState : public ::testing::Test {
 protected:
  // Builds one frame that holds just the editor. The frame is finished before returning because a
  // state takes only one open frame at a time, and tests call this again on the same state.
  WidgetId build(std::string_view start = "") {
    Builder b(state, Instant{});
    WidgetId id = b.markdown_editor(b.root(), {.text = start, .trigger = "[["});
    b.finish();
    return id;
  }
  WindowState state;
};

// A completion holds the query, the trigger's first byte and the caret. In "see [[plä" the trigger
// is at 4 and the query starts at 6; ä takes two bytes, so the caret is at 10. A "]" or a line
// break between trigger and caret ends the completion.
TEST_F(EditorState, CompletionFollowsTheTextBeforeTheCaret) {
  const WidgetId ed = build();
  struct Step {
    const char* text;
    std::uint32_t caret;
    std::optional<Completion> open;
  };
  const Step steps[] = {
      {"see [", 5, std::nullopt},
      {"see [[", 6, Completion{"", 4, 6}},
      {"see [[pl\xc3\xa4", 10, Completion{"pl\xc3\xa4", 4, 10}},
      {"see [[pl\xc3\xa4", 7, Completion{"p", 4, 7}},
      {"see [[pl\xc3\xa4]", 11, std::nullopt},
      {"see [[a\nb", 9, std::nullopt},
  };
  // The steps share one editor, so each starts from the completion the step before left, and the
  // events counted below depend on their order.
  for (const Step& s : steps) {
    state.user_text(ed, s.text, {s.caret, s.caret});
    EXPECT_EQ(state.completion(ed), s.open) << s.text << " @" << s.caret;
  }
  const auto events = state.take_events();
  const auto opened = std::count_if(events.begin(), events.end(), [](const Event& e) {
    return e.kind == EventKind::CompletionChanged && e.detail == 1;
  });
  EXPECT_EQ(opened, 3);  // opened, query grew, caret moved back
  // A selection closes it.
  state.user_text(ed, "[[x", {3, 3});
  ASSERT_TRUE(state.completion(ed));
  // The two ends differ by one byte, which makes this a selection rather than a plain caret.
  state.user_caret(ed, {3, 2});
  EXPECT_FALSE(state.completion(ed));
}

// Closing is remembered for that one trigger: a longer query after it does not open the list
// again. The second "[[" starts at 6, after "[[pla ", and opens a completion of its own with an
// empty query.
TEST_F(EditorState, ClosedCompletionStaysClosedUntilTheTriggerIsTypedAgain) {
  const WidgetId ed = build();
  state.user_text(ed, "[[pl", {4, 4});
  state.close_completion(ed);
  EXPECT_FALSE(state.completion(ed));
  state.user_text(ed, "[[pla", {5, 5});
  EXPECT_FALSE(state.completion(ed));
  state.user_text(ed, "[[pla [[", {8, 8});
  EXPECT_EQ(state.completion(ed), (Completion{"", 6, 8}));
}

TEST_F(EditorState, ReplaceTextIsByteExactAndNeverCutsACharacter) {
  const WidgetId ed = build("a \xc3\xa9 [[pla b");
  // Empties the event queue, so that the first event read further down comes from the replacement.
  state.take_events();
  EXPECT_FALSE(state.replace_text(ed, 3, 5, "x"));  // inside the é
  // An end before the begin is refused, as is an end past the text below. A refused call changes
  // no text and records no edit.
  EXPECT_FALSE(state.replace_text(ed, 5, 4, "x"));
  EXPECT_FALSE(state.replace_text(ed, 0, 99, "x"));
  EXPECT_EQ(state.text(ed), "a \xc3\xa9 [[pla b");
  EXPECT_TRUE(state.take_edits().empty());
  // Bytes 5 to 10 are "[[pla", trigger included, because é fills bytes 2 and 3. The new text has
  // 14 bytes, so the caret lands behind it at 5 + 14 = 19.
  ASSERT_TRUE(state.replace_text(ed, 5, 10, "[Plan](note:1)"));
  EXPECT_EQ(state.text(ed), "a \xc3\xa9 [Plan](note:1) b");
  EXPECT_EQ(state.caret(ed).position, 19u);
  const auto edits = state.take_edits();
  ASSERT_EQ(edits.size(), 1u);
  // The edit gives the range in the text as it was before the replacement.
  EXPECT_EQ(edits[0].begin, 5u);
  EXPECT_EQ(edits[0].end, 10u);
  const auto events = state.take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].kind, EventKind::TextChanged);
  // The editor's text given again by the view is only where it starts.
  build("a \xc3\xa9 [[pla b");
  EXPECT_EQ(state.text(ed), "a \xc3\xa9 [Plan](note:1) b");
}

TEST(PreviewState, TaskClickGivesTheFlippedSourceAndLinksTheirDestination) {
  WindowState state;
  // The model is shared and const, so a flipped box changes the widget's text in the state and not
  // the model.
  auto doc = std::make_shared<const MarkdownDoc>(parse_markdown("- [ ] a\n- [x] b\n"));
  auto build = [&](std::shared_ptr<const MarkdownDoc> d) {
    Builder b(state, Instant{});
    WidgetId id = b.markdown_preview(b.root(), std::move(d), PreviewStyle::from(Theme::light()));
    b.finish();
    return id;
  };
  const WidgetId pv = build(doc);
  EXPECT_EQ(state.text(pv), "- [ ] a\n- [x] b\n");
  state.user_task(pv, 2);
  // The first line takes 8 bytes, so the second box is at 8 + 2 = 10. A flip keeps the length, so
  // offsets from the model still fit after the first one.
  state.user_task(pv, 10);
  EXPECT_EQ(state.text(pv), "- [x] a\n- [ ] b\n");
  state.user_link(pv, "https://example.org");
  EXPECT_EQ(state.activated_link(pv), "https://example.org");
  const auto events = state.take_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, EventKind::TaskToggled);
  // A toggle event carries the box's byte offset in its number.
  EXPECT_EQ(events[0].number, 2u);
  EXPECT_EQ(events[2].kind, EventKind::LinkActivated);
  // The same model again keeps the flips; a new one starts from its own source.
  build(doc);
  EXPECT_EQ(state.text(pv), "- [x] a\n- [ ] b\n");
  build(std::make_shared<const MarkdownDoc>(parse_markdown("- [x] a\n- [ ] b\n")));
  EXPECT_EQ(state.text(pv), "- [x] a\n- [ ] b\n");
  // The new model also drops the link remembered from the last click.
  EXPECT_EQ(state.activated_link(pv), "");
}

}  // namespace
}  // namespace tovarn::ui
