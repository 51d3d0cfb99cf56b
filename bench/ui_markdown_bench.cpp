// Building the preview's Markdown model of a 1 MiB note (headings, paragraphs with emphasis and
// links, task lists, tables and code blocks), beside the floor of that work: md4c's own parse of
// the same bytes with callbacks that do nothing. Also the code highlighter over the note's code.

#include <benchmark/benchmark.h>
#include <md4c.h>

#include <string>

#include "tovarn/ui/highlight.hpp"
#include "tovarn/ui/markdown.hpp"

namespace {

using namespace tovarn::ui;

// Generates one fixed Markdown text of exactly this many bytes and runs three measurements over
// it: the model builder, the bare md4c parse and the highlighter. Each reports bytes per second,
// but the highlighter counts just the code it was given, so its rate is per byte of code and not
// of the note.
constexpr std::size_t kNote = 1048576;

// Built on the first call and kept for the whole run, so later calls cost nothing and the
// reference stays valid.
const std::string& note() {
  static const std::string text = [] {
    std::string s = "# A long note\n\n";
    for (int i = 0; s.size() < kNote; ++i) {
      const std::string n = std::to_string(i);
      s += "## Part " + n + "\n\n";
      s += "Some *emphasis* and **strong** words, `code`, ~~gone~~ and a [link " + n +
           "](https://example.org/page/" + n +
           " \"title\") with &amp; an entity, then a\n"
           "second line of the same paragraph that runs on for a while to be like prose.\n\n";
      s += "- [ ] open task " + n + "\n- [x] done task\n  - nested item with [[wiki]] text\n\n";
      s += "| Day | Where | Cost |\n|:----|:-----:|-----:|\n| Mon | Old town | " + n +
           " |\n| Tue | [Harbour](note:0123456789abcdef0123456789abcdef) | 30 |\n\n";
      s += "```rust,ignore\nfn main() {\n    let x = \"text\"; // comment " + n +
           "\n    println!(\"{}\", x + 0x1f);\n}\n```\n\n";
      s += "> A quote with <b>raw html</b> and ![an image](https://example.org/p.png).\n\n";
    }
    // The loop stops after the part that reaches the size, and this cuts the surplus, so the last
    // part may end in the middle of a construct. The text is plain ASCII, so no character is
    // split.
    s.resize(kNote);
    return s;
  }();
  return text;
}

void BM_BuildModel(benchmark::State& state) {
  const std::string& text = note();
  std::size_t blocks = 0, runs = 0;
  for (auto _ : state) {
    // The model is also destroyed inside the loop, so freeing it is part of the measured time; the
    // counts are copied out before that.
    MarkdownDoc doc = parse_markdown(text);
    benchmark::DoNotOptimize(doc.blocks.data());
    blocks = doc.blocks.size();
    runs = doc.runs.size();
  }
  state.counters["blocks"] = static_cast<double>(blocks);
  state.counters["runs"] = static_cast<double>(runs);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BuildModel)->Unit(benchmark::kMillisecond);

// Returning 0 tells md4c to go on; a nonzero value from a callback would stop the parse early and
// make the floor too low.
int nothing_block(MD_BLOCKTYPE, void*, void*) {
  return 0;
}
int nothing_span(MD_SPANTYPE, void*, void*) {
  return 0;
}
int nothing_text(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) {
  return 0;
}

void BM_Md4cEmptyCallbacks(benchmark::State& state) {
  const std::string& text = note();
  // Zeroed first, which leaves the optional fields unset and the ABI version at the 0 md4c
  // requires.
  MD_PARSER parser{};
  // These are extensions to CommonMark; without them the note's tables, task boxes and ~~gone~~
  // would be read as ordinary text.
  parser.flags = MD_FLAG_TABLES | MD_FLAG_TASKLISTS | MD_FLAG_STRIKETHROUGH;
  parser.enter_block = &nothing_block;
  parser.leave_block = &nothing_block;
  parser.enter_span = &nothing_span;
  parser.leave_span = &nothing_span;
  parser.text = &nothing_text;
  for (auto _ : state) {
    int rc = md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, nullptr);
    benchmark::DoNotOptimize(rc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Md4cEmptyCallbacks)->Unit(benchmark::kMillisecond);

void BM_HighlightCode(benchmark::State& state) {
  // Parsing and joining the code blocks into one string happen before the loop, so only
  // highlighting is timed.
  const MarkdownDoc doc = parse_markdown(note());
  std::string all;
  for (const MdBlock& b : doc.blocks)
    if (b.kind == MdBlockKind::Code) all += doc.code_of(b);
  for (auto _ : state) {
    auto runs = highlight_code("rust", all, Color::rgb(0xf6f8fa));
    benchmark::DoNotOptimize(runs.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}
BENCHMARK(BM_HighlightCode)->Unit(benchmark::kMillisecond);

}  // namespace
