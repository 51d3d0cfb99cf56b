#pragma once
// A Markdown text as a document model: CommonMark with tables, task lists and strikethrough,
// parsed by md4c. The model knows nothing of how it is drawn, so the preview, a printed page or
// a test can all paint it.
//
// What the model keeps of the source:
// - every link with its destination exactly as written (escapes and character references
//   resolved, nothing else), and the source bytes it spans;
// - every task box with the offset of its "[" in the source;
// - each code block's whole info text (its language is what comes before the first ",");
// - images as their text: the picture is never fetched;
// - raw HTML as the text it is (runs marked `kHtml`), never as markup.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/ui/style.hpp"

namespace tovarn::ui {

inline constexpr std::uint32_t kMdNone = 0xffffffffu;

enum class MdBlockKind : std::uint8_t {
  Document,
  Quote,
  BulletList,
  OrderedList,
  Item,
  Rule,
  Heading,
  Code,  // fenced or indented; its runs are the code's lines
  Html,  // a raw HTML block, shown as its text
  Paragraph,
  Table,
  TableHead,
  TableBody,
  TableRow,
  HeaderCell,
  Cell,
};

enum class MdAlign : std::uint8_t { Default, Left, Center, Right };

// Inline styles, combined.
enum MdStyle : std::uint8_t {
  kEmphasis = 1,
  kStrong = 2,
  kCodeSpan = 4,
  kStrike = 8,
  kImageText = 16,  // an image's description, shown in its place
  kHtml = 32,       // raw HTML, shown as text
};

enum class MdRunKind : std::uint8_t { Text, SoftBreak, HardBreak };

struct MdRun {
  std::uint32_t begin = 0, end = 0;  // into MarkdownDoc::text
  std::uint32_t source = kMdNone;    // where the text starts in the source, when it is there
  std::uint32_t link = kMdNone;      // index into MarkdownDoc::links
  MdRunKind kind = MdRunKind::Text;
  std::uint8_t style = 0;
};

struct MdBlock {
  MdBlockKind kind = MdBlockKind::Document;
  std::uint32_t parent = kMdNone;
  std::uint32_t first_run = 0, run_count = 0;  // leaf blocks: their text
  std::uint32_t level = 0;                     // headings 1 to 6; ordered lists: the first number
  std::uint32_t task = kMdNone;                // items: index into MarkdownDoc::tasks
  std::uint32_t columns = 0;                   // tables
  MdAlign align = MdAlign::Default;            // cells
  bool tight = false;                          // lists; paragraphs: a tight item's text
  std::uint32_t info_begin = 0, info_end = 0;  // code blocks: the whole info text, in `infos`
};

struct MdLink {
  std::string destination{};
  std::string title{};
  std::uint32_t source_begin = kMdNone, source_end = kMdNone;  // the link's bytes in the source
};

struct MdTask {
  std::uint32_t offset = 0;  // of the "[" of "[ ]" or "[x]" in the source
  bool checked = false;
  std::uint32_t item = 0;  // the list item's block
};

struct MarkdownDoc {
  std::string source{};
  std::string text{};             // the runs' text, one after another
  std::vector<MdBlock> blocks{};  // in document order, every parent before its children
  std::vector<MdRun> runs{};
  std::vector<MdLink> links{};
  std::vector<MdTask> tasks{};
  std::string infos{};  // the code blocks' info texts, one after another

  [[nodiscard]] std::string_view run_text(const MdRun& r) const {
    return std::string_view(text).substr(r.begin, r.end - r.begin);
  }
  [[nodiscard]] std::string_view info_of(const MdBlock& b) const {
    return std::string_view(infos).substr(b.info_begin, b.info_end - b.info_begin);
  }
  // A code block's code: its runs' text joined.
  [[nodiscard]] std::string code_of(const MdBlock& b) const;
};

// How a Markdown view is coloured. Views of the window take it from the theme and are styled
// again when the theme changes; a printed page takes the fixed light one.
struct PreviewStyle {
  Color text{}, muted{}, link{}, rule{}, code_text{}, code_background{}, quote_bar{};
  float font_size = 14;
  static PreviewStyle from(const Theme& theme);
  static PreviewStyle print();
  friend bool operator==(const PreviewStyle&, const PreviewStyle&) = default;
};

// Builds the model of any bytes; what is not valid UTF-8 is shown as U+FFFD by the views.
MarkdownDoc parse_markdown(std::string_view source);

// The link whose source bytes hold `offset` (a click in the editor), or none.
std::optional<std::uint32_t> link_at(const MarkdownDoc& doc, std::uint32_t offset);

// The source with the task box at `offset` flipped: "[ ]" becomes "[x]", "[x]" or "[X]" becomes
// "[ ]". Any other bytes there leave the source as it is.
std::string toggle_task(std::string_view source, std::uint32_t offset);

// The language of a code block: its info text up to the first ",", spaces and case kept.
std::string_view code_language(std::string_view info);

}  // namespace tovarn::ui
