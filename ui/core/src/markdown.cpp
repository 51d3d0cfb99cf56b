/*
 * Turns Markdown source into a flat model of blocks, text runs, links and tasks by way of md4c's
 * callbacks. parse_markdown copies the source into the document and hands md4c a ModelBuilder,
 * which keeps what is open at the moment in open_, links_ and depth_ and appends to the document's
 * vectors. Records point at each other by index and at text by byte offset, so the vectors may
 * move as they grow. After the parse, finish widens each link's source range. The functions at the
 * end work on source offsets, to find a link or flip a task box.
 */
#include "tovarn/ui/markdown.hpp"

#include <md4c.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <utility>

namespace tovarn::ui {
namespace {

struct Entity {
  std::string_view name, value;
};
// Must be sorted by name, since append_entity searches it by halving. Names are compared without
// the "&" and ";".
constexpr Entity kEntities[] = {
#include "md_entities.inc"
};

void append_utf8(std::string& out, std::uint32_t cp) {
  // Zero, surrogates and values past the last code point have no valid form in the text and become
  // U+FFFD.
  if (cp == 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) cp = 0xfffd;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Two bytes: U+00E9 gives 0xc0 | 3 and 0x80 | 0x29, so 0xc3 0xa9.
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    // Three bytes: U+20AC gives 0xe2 0x82 0xac.
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// md4c hands over a character reference as written ("&amp;", "&#x41;"); it has checked its form.
void append_entity(std::string& out, std::string_view ref) {
  // Three characters at least, so that `body` has a first character to look at. Anything of
  // another form is kept as written.
  if (ref.size() < 3 || ref.front() != '&' || ref.back() != ';') {
    out += ref;
    return;
  }
  std::string_view body = ref.substr(1, ref.size() - 2);
  if (body.front() == '#') {
    body.remove_prefix(1);
    int base = 10;
    if (!body.empty() && (body.front() == 'x' || body.front() == 'X')) {
      base = 16;
      body.remove_prefix(1);
    }
    std::uint64_t cp = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), cp, base);
    // "&#x41;" is read as 41 in base 16 and gives "A". No digits, trailing characters or overflow
    // give U+FFFD. The range is checked before the cast to 32 bits, which would turn 0x100000041
    // into 0x41.
    if (ec != std::errc{} || end != body.data() + body.size() || cp > 0x10ffff) cp = 0xfffd;
    append_utf8(out, static_cast<std::uint32_t>(cp));
    return;
  }
  // Finds the first name not less than `body`, so equality still has to be checked. An unknown
  // name leaves the reference in the text as it was written.
  auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), body,
                             [](const Entity& e, std::string_view n) { return e.name < n; });
  if (it != std::end(kEntities) && it->name == body)
    out += it->value;
  else
    out += ref;
}

std::string attribute_text(const MD_ATTRIBUTE& a) {
  std::string out;
  if (a.text == nullptr || a.substr_offsets == nullptr) return out;
  // md4c ends the offsets with one equal to the size, which stops the loop and closes the last
  // piece. "a&amp;b" has size 7 and offsets 0, 1, 6, 7, so the pieces are "a", "&amp;" and "b" and
  // the result is "a&b".
  for (int i = 0; a.substr_offsets[i] < a.size; ++i) {
    MD_OFFSET from = a.substr_offsets[i], to = a.substr_offsets[i + 1];
    std::string_view part(a.text + from, to - from);
    switch (a.substr_types[i]) {
      case MD_TEXT_ENTITY:
        append_entity(out, part);
        break;
      case MD_TEXT_NULLCHAR:
        append_utf8(out, 0xfffd);
        break;
      default:
        out += part;
    }
  }
  return out;
}

class ModelBuilder {
 public:
  explicit ModelBuilder(MarkdownDoc& doc) : doc_(doc) {}

  static int enter_block(MD_BLOCKTYPE type, void* detail, void* self) {
    static_cast<ModelBuilder*>(self)->open(type, detail);
    // Zero tells md4c to go on; any other value would stop the parse.
    return 0;
  }
  static int leave_block(MD_BLOCKTYPE, void*, void* self) {
    auto* b = static_cast<ModelBuilder*>(self);
    if (!b->open_.empty()) b->open_.pop_back();
    return 0;
  }
  static int enter_span(MD_SPANTYPE type, void* detail, void* self) {
    static_cast<ModelBuilder*>(self)->span(type, detail, true);
    return 0;
  }
  static int leave_span(MD_SPANTYPE type, void* detail, void* self) {
    static_cast<ModelBuilder*>(self)->span(type, detail, false);
    return 0;
  }
  static int text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
    static_cast<ModelBuilder*>(self)->add_text(type, std::string_view(text, size));
    return 0;
  }

  // Must run after the parse, because a link's source range grows with each piece of its text.
  void finish() {
    for (MdLink& l : doc_.links) widen(l);
  }

 private:
  std::uint32_t add_block(MdBlockKind kind) {
    MdBlock& b = doc_.blocks.emplace_back();
    b.kind = kind;
    // The parent is whatever is open now, so the caller pushes the new index on open_ only after
    // this returns.
    b.parent = open_.empty() ? kMdNone : open_.back();
    b.first_run = static_cast<std::uint32_t>(doc_.runs.size());
    // An index rather than a reference, since the next emplace_back may move the blocks.
    return static_cast<std::uint32_t>(doc_.blocks.size() - 1);
  }

  void open(MD_BLOCKTYPE type, void* detail) {
    std::uint32_t index = kMdNone;
    switch (type) {
      case MD_BLOCK_DOC:
        index = add_block(MdBlockKind::Document);
        break;
      case MD_BLOCK_QUOTE:
        index = add_block(MdBlockKind::Quote);
        break;
      case MD_BLOCK_UL: {
        index = add_block(MdBlockKind::BulletList);
        doc_.blocks[index].tight = static_cast<MD_BLOCK_UL_DETAIL*>(detail)->is_tight != 0;
        break;
      }
      case MD_BLOCK_OL: {
        auto* d = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
        index = add_block(MdBlockKind::OrderedList);
        doc_.blocks[index].tight = d->is_tight != 0;
        // `level` holds the first number for an ordered list and the depth for a heading.
        doc_.blocks[index].level = d->start;
        break;
      }
      case MD_BLOCK_LI: {
        auto* d = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
        index = add_block(MdBlockKind::Item);
        if (d->is_task && d->task_mark_offset > 0) {
          MdTask t;
          // md4c gives the offset of the mark between the brackets; the model keeps that of the
          // "[", which toggle_task expects. In "- [x] a" the mark is at 3 and the task's offset is
          // 2. The test for more than zero keeps the subtraction from wrapping.
          t.offset = static_cast<std::uint32_t>(d->task_mark_offset - 1);
          t.checked = d->task_mark == 'x' || d->task_mark == 'X';
          t.item = index;
          // Taken before the push_back, so the size is the index the task is about to get.
          doc_.blocks[index].task = static_cast<std::uint32_t>(doc_.tasks.size());
          doc_.tasks.push_back(t);
        }
        break;
      }
      case MD_BLOCK_HR:
        index = add_block(MdBlockKind::Rule);
        break;
      case MD_BLOCK_H:
        index = add_block(MdBlockKind::Heading);
        doc_.blocks[index].level = static_cast<MD_BLOCK_H_DETAIL*>(detail)->level;
        break;
      case MD_BLOCK_CODE:
        index = add_block(MdBlockKind::Code);
        // Info strings of the code blocks share one string, and a block keeps its begin and end in
        // it.
        doc_.blocks[index].info_begin = static_cast<std::uint32_t>(doc_.infos.size());
        doc_.infos += attribute_text(static_cast<MD_BLOCK_CODE_DETAIL*>(detail)->info);
        doc_.blocks[index].info_end = static_cast<std::uint32_t>(doc_.infos.size());
        break;
      case MD_BLOCK_HTML:
        index = add_block(MdBlockKind::Html);
        break;
      case MD_BLOCK_P:
        index = add_block(MdBlockKind::Paragraph);
        break;
      case MD_BLOCK_TABLE:
        index = add_block(MdBlockKind::Table);
        doc_.blocks[index].columns = static_cast<MD_BLOCK_TABLE_DETAIL*>(detail)->col_count;
        break;
      case MD_BLOCK_THEAD:
        index = add_block(MdBlockKind::TableHead);
        break;
      case MD_BLOCK_TBODY:
        index = add_block(MdBlockKind::TableBody);
        break;
      case MD_BLOCK_TR:
        index = add_block(MdBlockKind::TableRow);
        break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD: {
        index = add_block(type == MD_BLOCK_TH ? MdBlockKind::HeaderCell : MdBlockKind::Cell);
        switch (static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align) {
          case MD_ALIGN_LEFT:
            doc_.blocks[index].align = MdAlign::Left;
            break;
          case MD_ALIGN_CENTER:
            doc_.blocks[index].align = MdAlign::Center;
            break;
          case MD_ALIGN_RIGHT:
            doc_.blocks[index].align = MdAlign::Right;
            break;
          default:
            break;
        }
        break;
      }
    }
    // One entry for each block entered, which leave_block takes off again.
    open_.push_back(index);
  }

  void span(MD_SPANTYPE type, void* detail, bool enter) {
    auto count = [&](std::uint8_t bit) {
      // A style bit's position is the index of its counter, so bit value 4 uses counter 2, and
      // style() can build the mask back from the counters. depth_ has six entries, so a counted
      // style must be one of the lowest six bits.
      auto i = static_cast<std::size_t>(std::countr_zero(bit));
      // Counted rather than switched, because spans of one kind can nest: leaving an inner
      // emphasis must not end the outer one.
      if (enter)
        ++depth_[i];
      else if (depth_[i] > 0)
        --depth_[i];
    };
    switch (type) {
      case MD_SPAN_EM:
        count(kEmphasis);
        break;
      case MD_SPAN_STRONG:
        count(kStrong);
        break;
      case MD_SPAN_CODE:
        count(kCodeSpan);
        break;
      case MD_SPAN_DEL:
        count(kStrike);
        break;
      case MD_SPAN_IMG:
        count(kImageText);
        break;
      case MD_SPAN_A:
        if (enter) {
          auto* d = static_cast<MD_SPAN_A_DETAIL*>(detail);
          MdLink l;
          l.destination = attribute_text(d->href);
          l.title = attribute_text(d->title);
          // The index is taken before the link is added. Leaving the span pops only this stack;
          // the link itself stays in the document.
          links_.push_back(static_cast<std::uint32_t>(doc_.links.size()));
          doc_.links.push_back(std::move(l));
        } else if (!links_.empty()) {
          links_.pop_back();
        }
        break;
      default:
        break;
    }
  }

  std::uint8_t style() const {
    std::uint8_t s = 0;
    for (std::size_t i = 0; i < depth_.size(); ++i)
      if (depth_[i] > 0) s |= static_cast<std::uint8_t>(1u << i);
    return s;
  }

  // Text goes to the block opened last; the text of a tight list's item gets a paragraph of its
  // own, so every block's runs are one stretch.
  void text_block() {
    if (open_.empty()) return;
    const std::uint32_t cur = open_.back();
    const MdBlockKind k = doc_.blocks[cur].kind;
    // Other blocks, such as paragraphs, headings, code and cells, take their text directly.
    if (k != MdBlockKind::Item && k != MdBlockKind::Quote && k != MdBlockKind::Document) return;
    const auto last = static_cast<std::uint32_t>(doc_.blocks.size() - 1);
    // Goes on with the paragraph made here earlier if it is still the last block; `tight` marks it
    // as such. After a nested list the last block is another one, so text that follows starts a
    // new paragraph.
    if (last != cur && doc_.blocks[last].kind == MdBlockKind::Paragraph &&
        doc_.blocks[last].parent == cur && doc_.blocks[last].tight)
      return;
    open_.push_back(cur);  // so the new paragraph's parent is the item
    std::uint32_t p = add_block(MdBlockKind::Paragraph);
    open_.pop_back();
    doc_.blocks[p].tight = true;
  }

  void add_text(MD_TEXTTYPE type, std::string_view t) {
    // Comes first because it may add a block: the run is counted on the last block of the
    // document, not on the top of open_.
    text_block();
    MdRun r;
    r.begin = static_cast<std::uint32_t>(doc_.text.size());
    r.style = style();
    if (type == MD_TEXT_HTML) r.style |= kHtml;
    if (!links_.empty()) r.link = links_.back();
    const char* base = doc_.source.data();
    // Most text md4c hands over points into the source, but some, such as line breaks, may point
    // elsewhere. Only a piece lying wholly in the source gets an offset, so doc_.source must not
    // change or move during the parse.
    if (t.data() >= base && t.data() + t.size() <= base + doc_.source.size())
      r.source = static_cast<std::uint32_t>(t.data() - base);
    switch (type) {
      case MD_TEXT_ENTITY:
        append_entity(doc_.text, t);
        break;
      case MD_TEXT_NULLCHAR:
        append_utf8(doc_.text, 0xfffd);
        break;
      case MD_TEXT_BR:
        r.kind = MdRunKind::HardBreak;
        doc_.text += '\n';
        break;
      case MD_TEXT_SOFTBR:
        r.kind = MdRunKind::SoftBreak;
        // A soft break reads as a space. It keeps a run of its own, as only runs of kind Text are
        // joined.
        doc_.text += ' ';
        break;
      default:
        doc_.text += t;
    }
    r.end = static_cast<std::uint32_t>(doc_.text.size());
    if (r.link != kMdNone && r.source != kMdNone) {
      MdLink& l = doc_.links[r.link];
      auto end = static_cast<std::uint32_t>(r.source + t.size());
      // The range grows to cover the lowest and highest source offset among the link's pieces.
      if (l.source_begin == kMdNone || r.source < l.source_begin) l.source_begin = r.source;
      if (l.source_end == kMdNone || end > l.source_end) l.source_end = end;
    }
    // Neighbouring text of one look is one run (md4c splits at every escape and entity).
    if (!doc_.runs.empty() && doc_.blocks.back().run_count > 0) {
      // run_count above zero shows that the last run belongs to this block and not to an earlier
      // one. "a&amp;b" comes in three pieces and ends as the one run "a&b". The joined run keeps
      // the source offset of its first piece, so past an entity, source and text offsets no longer
      // advance together.
      MdRun& prev = doc_.runs.back();
      if (prev.kind == MdRunKind::Text && r.kind == MdRunKind::Text && prev.style == r.style &&
          prev.link == r.link && prev.end == r.begin) {
        prev.end = r.end;
        return;
      }
    }
    doc_.runs.push_back(r);
    ++doc_.blocks.back().run_count;
  }

  // A link spans its brackets and destination, not only its text: "[text](dest)", "<url>".
  void widen(MdLink& l) const {
    const std::string& s = doc_.source;
    // A link none of whose text came from the source has no range, and link_at passes over it.
    if (l.source_begin == kMdNone) return;
    if (l.source_begin > 0 && (s[l.source_begin - 1] == '[' || s[l.source_begin - 1] == '<'))
      --l.source_begin;
    std::size_t e = l.source_end;
    if (e < s.size() && s[e] == '>') {
      l.source_end = static_cast<std::uint32_t>(e + 1);
      return;
    }
    // Past markup closing inside the brackets ("**b**]").
    while (e < s.size() && (s[e] == '*' || s[e] == '_' || s[e] == '~' || s[e] == '`')) ++e;
    if (e >= s.size() || s[e] != ']') return;
    // For "[text](dest)" the text covers 1 to 5. The begin moves to 0, the "]" at 5 puts e at 6,
    // the ")" is at 11, and the range ends at 12.
    ++e;
    if (e < s.size() && (s[e] == '(' || s[e] == '[')) {
      const char close = s[e] == '(' ? ')' : ']';
      int depth = 0;
      // Looks at most 4096 bytes ahead. If no closing character turns up, e has not moved and the
      // link ends just after its "]".
      for (std::size_t i = e; i < s.size() && i < e + 4096; ++i) {
        if (s[i] == '\\') {
          // An escaped bracket does not count, so the character after the backslash is passed
          // over.
          ++i;
          continue;
        }
        if (s[i] == '(' && close == ')') ++depth;
        // Parentheses may nest in a destination: "(a(b)c)" goes to depth 2 and ends when it is
        // back at 0. A reference label ends at its first "]".
        if (s[i] == close && (close == ']' || --depth == 0)) {
          e = i + 1;
          break;
        }
      }
    }
    l.source_end = static_cast<std::uint32_t>(e);
  }

  MarkdownDoc& doc_;
  std::vector<std::uint32_t> open_{};
  std::vector<std::uint32_t> links_{};
  std::array<std::uint32_t, 6> depth_{};
};

}  // namespace

namespace {
Color mix(Color a, Color b, float t) {
  // t of 0 gives a, 1 gives b; the result is opaque whatever the alpha of the two.
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1};
}
}  // namespace

PreviewStyle PreviewStyle::from(const Theme& theme) {
  PreviewStyle s;
  s.text = theme.color(Role::Text);
  s.muted = theme.color(Role::Muted);
  s.link = theme.color(Role::Accent);
  s.rule = theme.color(Role::Border);
  s.code_text = s.text;
  // A tint of the text over the surface stands out as code on light and dark alike.
  s.code_background = mix(theme.color(Role::Surface), s.text, 0.07f);
  s.quote_bar = theme.color(Role::Border);
  s.font_size = theme.font_size;
  return s;
}

// Takes no theme, so a printed page looks the same whether the window is light or dark.
PreviewStyle PreviewStyle::print() {
  PreviewStyle s;
  s.text = Color::rgb(0x1f2328);
  s.muted = Color::rgb(0x59636e);
  s.link = Color::rgb(0x0969da);
  s.rule = Color::rgb(0xd1d9e0);
  s.code_text = s.text;
  s.code_background = Color::rgb(0xf6f8fa);
  s.quote_bar = Color::rgb(0xd1d9e0);
  s.font_size = 11;
  return s;
}

std::string MarkdownDoc::code_of(const MdBlock& b) const {
  std::string out;
  // A block's runs lie next to each other, so the first index and the count are enough.
  for (std::uint32_t i = 0; i < b.run_count; ++i) out += run_text(runs[b.first_run + i]);
  return out;
}

MarkdownDoc parse_markdown(std::string_view source) {
  MarkdownDoc doc;
  // Copied before parsing, because md4c must read the document's own copy for add_text to work out
  // source offsets.
  doc.source.assign(source);
  // The model's offsets are 32 bits; a longer text is not a note.
  if (doc.source.size() >= kMdNone) doc.source.resize(kMdNone - 1);
  // Room for what a note of this size usually holds, so the vectors seldom move.
  doc.text.reserve(doc.source.size());
  // A guess at the size, not a limit: 1200 bytes of source reserve 104 runs and 54 blocks.
  doc.runs.reserve(doc.source.size() / 12 + 4);
  doc.blocks.reserve(doc.source.size() / 24 + 4);
  ModelBuilder builder(doc);
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = MD_FLAG_TABLES | MD_FLAG_TASKLISTS | MD_FLAG_STRIKETHROUGH;
  parser.enter_block = &ModelBuilder::enter_block;
  parser.leave_block = &ModelBuilder::leave_block;
  parser.enter_span = &ModelBuilder::enter_span;
  parser.leave_span = &ModelBuilder::leave_span;
  parser.text = &ModelBuilder::text;
  if (md_parse(doc.source.data(), static_cast<MD_SIZE>(doc.source.size()), &parser, &builder) !=
      0) {
    // md4c gives up only when out of memory; what was built so far is kept.
  }
  // Also done after a failed parse, so the links found until then have their full range.
  builder.finish();
  return doc;
}

std::optional<std::uint32_t> link_at(const MarkdownDoc& doc, std::uint32_t offset) {
  for (std::size_t i = 0; i < doc.links.size(); ++i) {
    const MdLink& l = doc.links[i];
    // The offset counts bytes of the source, not of the rendered text. The end is exclusive, so
    // the byte just after a link is outside it.
    if (l.source_begin != kMdNone && offset >= l.source_begin && offset < l.source_end)
      return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

std::string toggle_task(std::string_view source, std::uint32_t offset) {
  std::string out(source);
  // The first test must come first: with an offset past the end, the unsigned subtraction would
  // wrap to a huge number. For "- [ ] a" and offset 2, 5 bytes are left, the brackets match, and
  // the result is "- [x] a". Where no box stands, the source comes back unchanged.
  if (offset > out.size() || out.size() - offset < 3 || out[offset] != '[' ||
      out[offset + 2] != ']')
    return out;
  char& mark = out[offset + 1];
  if (mark == ' ')
    mark = 'x';
  else if (mark == 'x' || mark == 'X')
    mark = ' ';
  return out;
}

std::string_view code_language(std::string_view info) {
  // "cpp,numbered" gives "cpp". Without a comma, find returns npos and the whole string is taken.
  return info.substr(0, info.find(','));
}

}  // namespace tovarn::ui
