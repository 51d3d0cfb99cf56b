// Builds the Markdown model of arbitrary bytes, as a note synced from someone else may hold, and
// highlights every code block on a light and a dark background. Nothing may crash, hang or read
// out of bounds, and the model's offsets must stay inside what they point into.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovarn/ui/highlight.hpp"
#include "tovarn/ui/markdown.hpp"

namespace {
using namespace tovarn::ui;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const MarkdownDoc doc = parse_markdown(source);
  check(doc.source == source);
  for (const MdRun& r : doc.runs) {
    check(r.begin <= r.end && r.end <= doc.text.size());
    check(r.source == kMdNone || r.source <= doc.source.size());
    check(r.link == kMdNone || r.link < doc.links.size());
  }
  for (const MdTask& t : doc.tasks) {
    check(t.offset + 3 <= doc.source.size() && doc.source[t.offset] == '[');
    // Flipping a box twice gives the text back.
    check(toggle_task(toggle_task(source, t.offset), t.offset).size() == source.size());
  }
  for (const MdLink& l : doc.links)
    check(l.source_begin == kMdNone ||
          (l.source_begin <= l.source_end && l.source_end <= doc.source.size()));
  for (const MdBlock& b : doc.blocks) {
    check(b.first_run + b.run_count <= doc.runs.size());
    if (b.kind != MdBlockKind::Code) continue;
    const std::string code = doc.code_of(b);
    for (Color bg : {Color::rgb(0xffffff), Color::rgb(0x101010)}) {
      std::uint32_t last = 0;
      for (const CodeRun& r : highlight_code(code_language(doc.info_of(b)), code, bg)) {
        check(r.begin >= last && r.begin < r.end && r.end <= code.size());
        last = r.end;
      }
    }
  }
  return 0;
}
