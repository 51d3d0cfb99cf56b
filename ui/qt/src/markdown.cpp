/*
 * Converts parsed Markdown to Qt rich text and runs the editor, its line colouring, the preview
 * and the completion popup. Edits leave the editor as whole UTF-8 text plus byte offsets through
 * the sink, while push_text sets pushing_ so that its own change is not reported back. The preview
 * rebuilds its HTML when document or style changes, and its anchors carry indices which a click
 * resolves against the same document. The popup must get its rows before it is placed, because its
 * height comes from them.
 */
#include "markdown.hpp"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <vector>

#include "tovarn/ui/highlight.hpp"

namespace tovarn::ui::qt {

// Adds up the UTF-8 length of each UTF-16 unit before the position. In "aé😀" position 4 gives 1 +
// 2 + 4 = 7. A position outside the text is clamped to its ends.
std::uint32_t utf8_offset(const QString& text, int position) {
  position = std::clamp(position, 0, static_cast<int>(text.size()));
  std::uint32_t bytes = 0;
  const QChar* s = text.constData();
  for (int i = 0; i < position; ++i) {
    const char16_t c = s[i].unicode();
    if (c < 0x80)
      bytes += 1;
    else if (c < 0x800)
      bytes += 2;
    else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && s[i + 1].isLowSurrogate()) {
      // A surrogate pair is one character of four bytes, so the second half is skipped. A position
      // between the halves counts the whole pair.
      bytes += 4;
      ++i;
    } else
      bytes += 3;
  }
  return bytes;
}

// The inverse of utf8_offset: it walks characters until their bytes reach the offset. An offset
// inside a character rounds up to its end, so 2 in "aé" gives position 2, and one past the text
// gives the text's size.
int qt_position(const QString& text, std::uint32_t offset) {
  std::uint32_t bytes = 0;
  const QChar* s = text.constData();
  int i = 0;
  while (i < text.size() && bytes < offset) {
    const char16_t c = s[i].unicode();
    if (c < 0x80)
      bytes += 1;
    else if (c < 0x800)
      bytes += 2;
    else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && s[i + 1].isLowSurrogate()) {
      // Stepping over both halves here keeps the result from landing inside a pair.
      bytes += 4;
      ++i;
    } else
      bytes += 3;
    ++i;
  }
  return i;
}

namespace {

// The length is passed along because a view need not end in a null character.
QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Scales each channel to 0..255 with rounding and writes it as two hex digits: (1, 0.5, 0) becomes
// "#ff8000". Alpha is dropped; qcolor keeps it.
QString css(Color c) {
  auto ch = [](float v) { return std::clamp(static_cast<int>(v * 255.0f + 0.5f), 0, 255); };
  return QStringLiteral("#%1%2%3")
      .arg(ch(c.r), 2, 16, QChar('0'))
      .arg(ch(c.g), 2, 16, QChar('0'))
      .arg(ch(c.b), 2, 16, QChar('0'));
}

QString escaped(std::string_view s) {
  return qs(s).toHtmlEscaped();
}

// Walks the block tree depth first and appends to one string. It holds references to the document
// and style, so both must outlive it, and write moves the string out, so a writer serves for one
// call.
class HtmlWriter {
 public:
  HtmlWriter(const MarkdownDoc& doc, const PreviewStyle& style)
      : doc_(doc), style_(style), children_(doc.blocks.size()) {
    // Blocks lie in a flat list and name their parent, so the child lists are built once up front.
    // Block 0 is the root and is skipped. Going in index order keeps siblings in document order:
    // parents 0, 1, 0 for blocks 1 to 3 give the root 1 and 3, and block 1 gets 2. A parent index
    // out of range leaves the block out.
    for (std::uint32_t i = 1; i < doc.blocks.size(); ++i)
      if (doc.blocks[i].parent < doc.blocks.size()) children_[doc.blocks[i].parent].push_back(i);
  }

  QString write() {
    out_ = QStringLiteral("<html><body style=\"color:%1; font-size:%2px\">")
               .arg(css(style_.text))
               .arg(static_cast<int>(style_.font_size));
    // An empty document has no root to start from and yields just the body tags.
    if (!doc_.blocks.empty()) block_children(0);
    out_ += QStringLiteral("</body></html>");
    return std::move(out_);
  }

 private:
  void block_children(std::uint32_t b) {
    for (std::uint32_t c : children_[b]) block(c);
  }

  // Each run is written with its own complete set of tags. Opening tags are appended and closing
  // ones prepended, so they nest: a strong link becomes a, b, text, /b, /a.
  void runs(const MdBlock& b) {
    for (std::uint32_t i = 0; i < b.run_count; ++i) {
      const MdRun& r = doc_.runs[b.first_run + i];
      // A line break in the source that is only a wrap shows as a space.
      if (r.kind == MdRunKind::SoftBreak) {
        out_ += ' ';
        continue;
      }
      if (r.kind == MdRunKind::HardBreak) {
        out_ += QStringLiteral("<br>");
        continue;
      }
      QString open, close;
      if (r.link != kMdNone) {
        open += QStringLiteral("<a href=\"l:%1\" style=\"color:%2\">")
                    .arg(r.link)
                    .arg(css(style_.link));
        close.prepend(QStringLiteral("</a>"));
      }
      if (r.style & kStrong) {
        open += QStringLiteral("<b>");
        close.prepend(QStringLiteral("</b>"));
      }
      // Image text takes italics here and the muted colour below, which sets it apart from
      // ordinary emphasis.
      if (r.style & (kEmphasis | kImageText)) {
        open += QStringLiteral("<i>");
        close.prepend(QStringLiteral("</i>"));
      }
      if (r.style & kStrike) {
        open += QStringLiteral("<s>");
        close.prepend(QStringLiteral("</s>"));
      }
      if (r.style & kCodeSpan) {
        open += QStringLiteral("<span style=\"font-family:monospace; background-color:%1\">")
                    .arg(css(style_.code_background));
        close.prepend(QStringLiteral("</span>"));
      }
      // This span is the innermost, so its muted colour wins over the link colour set on the
      // anchor.
      if (r.style & (kHtml | kImageText)) {
        open += QStringLiteral("<span style=\"color:%1\">").arg(css(style_.muted));
        close.prepend(QStringLiteral("</span>"));
      }
      out_ += open;
      out_ += escaped(doc_.run_text(r));
      out_ += close;
    }
  }

  void code(const MdBlock& b) {
    // The view below points into this string, which therefore has to live until the last append.
    // One final newline is cut so that the box does not end in an empty line.
    const std::string text = doc_.code_of(b);
    const std::string_view code =
        std::string_view(text).substr(0, text.ends_with('\n') ? text.size() - 1 : text.size());
    out_ += QStringLiteral(
                "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"8\" "
                "style=\"margin-top:4px; margin-bottom:8px; background-color:%1\"><tr><td>"
                "<pre style=\"font-family:monospace; color:%2\">")
                .arg(css(style_.code_background))
                .arg(css(style_.code_text));
    // The first byte not yet written. Runs have to come in ascending order without overlap, since
    // the gap before each is cut from here to its begin. For "int x" with one run 0..3, the span
    // holds "int" and the tail below writes " x".
    std::uint32_t at = 0;
    for (const CodeRun& r :
         highlight_code(code_language(doc_.info_of(b)), code, style_.code_background)) {
      out_ += escaped(code.substr(at, r.begin - at));
      out_ += QStringLiteral("<span style=\"color:%1\">").arg(css(r.color));
      out_ += escaped(code.substr(r.begin, r.end - r.begin));
      out_ += QStringLiteral("</span>");
      at = r.end;
    }
    // Also writes the whole code when there are no coloured runs.
    out_ += escaped(code.substr(at));
    out_ += QStringLiteral("</pre></td></tr></table>");
  }

  // The result starts with a space so that it can follow the tag name directly; the default
  // alignment adds no attribute.
  static const char* align(MdAlign a) {
    switch (a) {
      case MdAlign::Left:
        return " align=\"left\"";
      case MdAlign::Center:
        return " align=\"center\"";
      case MdAlign::Right:
        return " align=\"right\"";
      case MdAlign::Default:
        break;
    }
    return "";
  }

  // Containers open their tag, recurse into their children and close it; paragraphs, headings and
  // cells write their runs instead. Each case closes what it opened, which keeps the nesting right
  // at any depth.
  void block(std::uint32_t index) {
    const MdBlock& b = doc_.blocks[index];
    switch (b.kind) {
      case MdBlockKind::Document:
        block_children(index);
        break;
      case MdBlockKind::Paragraph:
        out_ += b.tight ? QStringLiteral("<p style=\"margin:0\">")
                        : QStringLiteral("<p style=\"margin-top:0; margin-bottom:8px\">");
        runs(b);
        out_ += QStringLiteral("</p>");
        break;
      case MdBlockKind::Heading: {
        // HTML has only h1 to h6, so other levels are pulled into that range.
        const auto level = std::clamp<std::uint32_t>(b.level, 1, 6);
        out_ += QStringLiteral("<h%1 style=\"margin-top:10px; margin-bottom:6px\">").arg(level);
        runs(b);
        out_ += QStringLiteral("</h%1>").arg(level);
        break;
      }
      case MdBlockKind::Quote:
        // The bar is a table cell 3 wide with nothing but a background; the quoted blocks go in
        // the cell beside it.
        out_ += QStringLiteral(
                    "<table cellspacing=\"0\" cellpadding=\"0\" style=\"margin-bottom:8px\"><tr>"
                    "<td width=\"3\" style=\"background-color:%1\"></td>"
                    "<td style=\"padding-left:10px; color:%2\">")
                    .arg(css(style_.quote_bar))
                    .arg(css(style_.muted));
        block_children(index);
        out_ += QStringLiteral("</td></tr></table>");
        break;
      case MdBlockKind::BulletList:
      case MdBlockKind::OrderedList: {
        const bool ordered = b.kind == MdBlockKind::OrderedList;
        // For an ordered list the level field carries the first number: 3 gives start="3".
        out_ += ordered
                    ? QStringLiteral("<ol start=\"%1\" style=\"margin-top:0; margin-bottom:8px\">")
                          .arg(b.level)
                    : QStringLiteral("<ul style=\"margin-top:0; margin-bottom:8px\">");
        block_children(index);
        out_ += ordered ? QStringLiteral("</ol>") : QStringLiteral("</ul>");
        break;
      }
      case MdBlockKind::Item:
        out_ += QStringLiteral("<li>");
        if (b.task != kMdNone) {
          // The box is a link of its own, so a click on it reports the task and nothing else.
          const bool checked = doc_.tasks[b.task].checked;
          // The box is only stored here; first_in_item decides where it is written.
          task_box_ = QStringLiteral(
                          "<a href=\"t:%1\" style=\"text-decoration:none; color:%2\">%3</a>&nbsp;")
                          .arg(b.task)
                          .arg(css(checked ? style_.link : style_.muted))
                          .arg(checked ? QStringLiteral("\u2611") : QStringLiteral("\u2610"));
        }
        first_in_item(index);
        out_ += QStringLiteral("</li>");
        break;
      case MdBlockKind::Rule:
        out_ += QStringLiteral("<hr>");
        break;
      case MdBlockKind::Code:
        code(b);
        break;
      case MdBlockKind::Html: {
        // Raw HTML is shown as its own source text and not interpreted, because the joined runs
        // are escaped before they reach the output.
        out_ += QStringLiteral("<pre style=\"font-family:monospace; color:%1\">")
                    .arg(css(style_.muted));
        std::string text;
        for (std::uint32_t i = 0; i < b.run_count; ++i)
          text += doc_.run_text(doc_.runs[b.first_run + i]);
        if (text.ends_with('\n')) text.pop_back();
        out_ += escaped(text);
        out_ += QStringLiteral("</pre>");
        break;
      }
      case MdBlockKind::Table:
        out_ += QStringLiteral(
                    "<table border=\"1\" cellspacing=\"0\" cellpadding=\"6\" "
                    "style=\"border-color:%1; border-style:solid; margin-bottom:8px\">")
                    .arg(css(style_.rule));
        block_children(index);
        out_ += QStringLiteral("</table>");
        break;
      // Head and body add no tags of their own, so their rows land directly in the table.
      case MdBlockKind::TableHead:
      case MdBlockKind::TableBody:
        block_children(index);
        break;
      case MdBlockKind::TableRow:
        out_ += QStringLiteral("<tr>");
        block_children(index);
        out_ += QStringLiteral("</tr>");
        break;
      case MdBlockKind::HeaderCell:
      case MdBlockKind::Cell: {
        const bool head = b.kind == MdBlockKind::HeaderCell;
        out_ += QStringLiteral("<%1%2>").arg(head ? "th" : "td").arg(align(b.align));
        runs(b);
        out_ += QStringLiteral("</%1>").arg(head ? "th" : "td");
        break;
      }
    }
  }

  // An item's task box goes in front of its first paragraph.
  void first_in_item(std::uint32_t index) {
    // Once the box has been written, the remaining children go through block as usual.
    for (std::uint32_t c : children_[index]) {
      if (!task_box_.isEmpty()) {
        const MdBlock& b = doc_.blocks[c];
        // The paragraph is written out here, not by block, because the box has to stand inside the
        // p tag to share the line with the text. The margins must match those of the Paragraph
        // case.
        if (b.kind == MdBlockKind::Paragraph) {
          out_ += b.tight ? QStringLiteral("<p style=\"margin:0\">")
                          : QStringLiteral("<p style=\"margin-top:0; margin-bottom:8px\">");
          out_ += std::exchange(task_box_, QString());
          runs(b);
          out_ += QStringLiteral("</p>");
          continue;
        }
        // Without a leading paragraph the box goes before the child. It is emptied before block
        // recurses, so a nested item can store its own box without mixing the two.
        out_ += std::exchange(task_box_, QString());
      }
      block(c);
    }
    // An item with no children still shows its box.
    if (!task_box_.isEmpty()) out_ += std::exchange(task_box_, QString());
  }

  const MarkdownDoc& doc_;
  const PreviewStyle& style_;
  std::vector<std::vector<std::uint32_t>> children_;
  QString out_{};
  // The box waiting to be written for the current item; empty when there is none.
  QString task_box_{};
};

QColor qcolor(Color c) {
  return QColor::fromRgbF(c.r, c.g, c.b, c.a);
}

}  // namespace

QString preview_html(const MarkdownDoc& doc, const PreviewStyle& style) {
  return HtmlWriter(doc, style).write();
}

// ---- the editor's marks

void MarkSyntax::set_theme(const Theme& theme) {
  theme_ = theme;
  // The colours are read while a line is being formatted, so each line has to be formatted again
  // to show the new theme.
  rehighlight();
}

// Formats one line. A later setFormat replaces an earlier one on the same characters, so the order
// matters: whole-line looks first, then inline marks, and code spans last so that marks inside
// them look like code. The expressions are static and so built only once.
void MarkSyntax::highlightBlock(const QString& text) {
  static const QRegularExpression fence(QStringLiteral("^\\s{0,3}(```|~~~)"));
  static const QRegularExpression heading(QStringLiteral("^\\s{0,3}(#{1,6})(\\s|$)"));
  // Takes in an optional task box, so "- [x] done" has its first six characters in the accent
  // colour.
  static const QRegularExpression list(
      QStringLiteral("^\\s*([-*+]|\\d{1,9}[.)])\\s+(\\[[ xX]\\]\\s)?"));
  static const QRegularExpression quote(QStringLiteral("^\\s{0,3}>"));
  static const QRegularExpression code_span(QStringLiteral("`[^`]+`"));
  // The backreference demands the same marker at both ends, and the text may not start or end with
  // a space: "**a**" matches, "** a **" does not.
  static const QRegularExpression strong(QStringLiteral("(\\*\\*|__)(?=\\S)(.+?)(?<=\\S)\\1"));
  // The lookarounds reject markers next to word characters or other markers, so snake_case_name
  // stays plain and the stars of a strong mark are not taken for emphasis.
  static const QRegularExpression em(
      QStringLiteral("(?<![*_\\w])([*_])(?=[^\\s*_])(.+?)(?<=[^\\s*_])\\1(?![*_\\w])"));
  static const QRegularExpression strike(QStringLiteral("~~(?=\\S)(.+?)(?<=\\S)~~"));
  static const QRegularExpression link(QStringLiteral("!?\\[([^\\]]*)\\]\\(([^)]*)\\)"));

  const QColor mark = qcolor(theme_.color(Role::Muted));
  const QColor accent = qcolor(theme_.color(Role::Accent));
  QTextCharFormat marks;
  marks.setForeground(mark);
  QTextCharFormat code;
  code.setFontFamilies({QStringLiteral("monospace")});
  code.setForeground(qcolor(theme_.color(Role::Text)));

  // Fenced code: state 1 while inside a fence.
  const bool in_fence = previousBlockState() == 1;
  // A fence line flips the state. Qt goes on to the next line when a line's state changes, so
  // typing a fence also recolours the lines below it.
  if (fence.match(text).hasMatch()) {
    setFormat(0, static_cast<int>(text.size()), marks);
    setCurrentBlockState(in_fence ? 0 : 1);
    return;
  }
  // The next line reads this state, so it is set before either way out of the function.
  setCurrentBlockState(in_fence ? 1 : 0);
  if (in_fence) {
    setFormat(0, static_cast<int>(text.size()), code);
    return;
  }

  if (auto m = heading.match(text); m.hasMatch()) {
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    setFormat(0, static_cast<int>(text.size()), bold);
    // Laid over the bold line, this mutes the hashes and keeps them bold.
    QTextCharFormat hashes = marks;
    hashes.setFontWeight(QFont::Bold);
    setFormat(static_cast<int>(m.capturedStart(1)), static_cast<int>(m.capturedLength(1)), hashes);
  }
  if (auto m = list.match(text); m.hasMatch()) {
    QTextCharFormat bullet;
    bullet.setForeground(accent);
    setFormat(0, static_cast<int>(m.capturedEnd(0)), bullet);
  }
  if (auto m = quote.match(text); m.hasMatch()) {
    setFormat(0, static_cast<int>(text.size()), marks);
  }
  auto each = [&](const QRegularExpression& re, auto&& apply) {
    for (auto it = re.globalMatch(text); it.hasNext();) apply(it.next());
  };
  // The existing format is read first and only the weight changed, so a quote keeps its colour
  // under bold. In "**hi**" characters 2 and 3 turn bold, while 0, 1, 4 and 5 are muted.
  each(strong, [&](const QRegularExpressionMatch& m) {
    QTextCharFormat f = format(static_cast<int>(m.capturedStart(2)));
    f.setFontWeight(QFont::Bold);
    setFormat(static_cast<int>(m.capturedStart(2)), static_cast<int>(m.capturedLength(2)), f);
    setFormat(static_cast<int>(m.capturedStart(0)), 2, marks);
    setFormat(static_cast<int>(m.capturedEnd(0)) - 2, 2, marks);
  });
  // Runs after the strong pass and builds on its format, so emphasis inside strong text comes out
  // bold and italic.
  each(em, [&](const QRegularExpressionMatch& m) {
    QTextCharFormat f = format(static_cast<int>(m.capturedStart(2)));
    f.setFontItalic(true);
    setFormat(static_cast<int>(m.capturedStart(2)), static_cast<int>(m.capturedLength(2)), f);
    setFormat(static_cast<int>(m.capturedStart(0)), 1, marks);
    setFormat(static_cast<int>(m.capturedEnd(0)) - 1, 1, marks);
  });
  each(strike, [&](const QRegularExpressionMatch& m) {
    QTextCharFormat f = format(static_cast<int>(m.capturedStart(1)));
    f.setFontStrikeOut(true);
    setFormat(static_cast<int>(m.capturedStart(1)), static_cast<int>(m.capturedLength(1)), f);
    setFormat(static_cast<int>(m.capturedStart(0)), 2, marks);
    setFormat(static_cast<int>(m.capturedEnd(0)) - 2, 2, marks);
  });
  // The whole link is muted first, then the label is laid over it, which leaves the brackets and
  // destination muted.
  each(link, [&](const QRegularExpressionMatch& m) {
    setFormat(static_cast<int>(m.capturedStart(0)), static_cast<int>(m.capturedLength(0)), marks);
    QTextCharFormat label;
    label.setForeground(accent);
    label.setFontUnderline(true);
    setFormat(static_cast<int>(m.capturedStart(1)), static_cast<int>(m.capturedLength(1)), label);
  });
  each(code_span, [&](const QRegularExpressionMatch& m) {
    setFormat(static_cast<int>(m.capturedStart(0)), static_cast<int>(m.capturedLength(0)), code);
  });
}

// ---- the editor

MarkdownEditor::MarkdownEditor(InputSink* sink, QWidget* parent)
    : QPlainTextEdit(parent), sink_(sink), syntax_(new MarkSyntax(document())) {
  setTabChangesFocus(true);
  // Without tracking, moves arrive only while a button is down and the hand over links would not
  // appear.
  setMouseTracking(true);
  connect(this, &QPlainTextEdit::textChanged, this, [this] { report_text(); });
  // Position and anchor go out in one report, so a move that also changes the selection may be
  // told twice.
  connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] { report_caret(); });
  connect(this, &QPlainTextEdit::selectionChanged, this, [this] { report_caret(); });
}

void MarkdownEditor::set_props(const EditorProps& props, const Theme& theme) {
  setPlaceholderText(qs(props.field.placeholder));
  if (props.field.height > 0) setFixedHeight(static_cast<int>(props.field.height));
  // The stored generation starts with all bits set, so the first theme gets through; afterwards an
  // unchanged theme costs no new formatting.
  if (theme.generation != theme_generation_) {
    theme_generation_ = theme.generation;
    // Qt tells of new colours as a change of the text; the text is the same.
    pushing_ = true;
    syntax_->set_theme(theme);
    pushing_ = false;
  }
}

// Sends the whole text with the caret and anchor, which are equal when nothing is selected. The
// view points into a local buffer and holds only during the call.
void MarkdownEditor::report_text() {
  if (!sink_ || pushing_) return;
  const QString text = toPlainText();
  const QByteArray utf8 = text.toUtf8();
  const QTextCursor c = textCursor();
  sink_->text(id_, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
              {utf8_offset(text, c.position()), utf8_offset(text, c.anchor())});
}

void MarkdownEditor::report_caret() {
  if (!sink_ || pushing_) return;
  const QString text = toPlainText();
  const QTextCursor c = textCursor();
  sink_->caret(id_, {utf8_offset(text, c.position()), utf8_offset(text, c.anchor())});
}

// Replacing the text resets the cursor and the undo history, so the caret is placed afterwards,
// measured in the text the editor now holds.
void MarkdownEditor::push_text(std::string_view text, std::uint32_t caret) {
  pushing_ = true;
  setPlainText(qs(text));
  QTextCursor c = textCursor();
  c.setPosition(qt_position(toPlainText(), caret));
  setTextCursor(c);
  pushing_ = false;
}

void MarkdownEditor::apply_edit(std::uint32_t begin, std::uint32_t end, std::string_view text) {
  // Both offsets refer to the text before the edit, so it is read first. The second setPosition
  // keeps the anchor and thereby selects the range, which insertText replaces; with equal offsets
  // it only inserts. On "- [ ] a", bytes 3..4 with "x" give "- [x] a".
  const QString now = toPlainText();
  QTextCursor c(document());
  c.beginEditBlock();
  c.setPosition(qt_position(now, begin));
  c.setPosition(qt_position(now, end), QTextCursor::KeepAnchor);
  pushing_ = true;
  c.insertText(qs(text));
  pushing_ = false;
  c.endEditBlock();
  setTextCursor(c);
}

void MarkdownEditor::caret_to_end() {
  moveCursor(QTextCursor::End);
  report_caret();  // also when it was at the end already
}

bool MarkdownEditor::event(QEvent* e) {
  // The window's Copy shortcut runs unless the editor has a selection of its own to copy.
  if (e->type() == QEvent::ShortcutOverride &&
      static_cast<QKeyEvent*>(e)->matches(QKeySequence::Copy) && !textCursor().hasSelection()) {
    // Left ignored, the key press goes on to the window's shortcuts; the base class could claim it
    // for the editor.
    e->ignore();
    return true;
  }
  return QPlainTextEdit::event(e);
}

void MarkdownEditor::keyPressEvent(QKeyEvent* e) {
  // Ctrl+Enter submits (reported as Submitted by the window state); it adds no line.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
      e->modifiers() == Qt::ControlModifier) {
    e->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(e);
}

// Goes from the point to a text cursor, then to a byte offset, then to the parsed link there. The
// parsed document is a cache that this const method may refresh.
std::optional<std::string> MarkdownEditor::link_under(QPoint at) const {
  const QString text = toPlainText();
  const QTextCursor c = cursorForPosition(at);
  // Past a line's end the cursor sits at the end; a click there is on no link.
  if (cursorRect(c).left() + 2 < at.x() && c.atBlockEnd()) return std::nullopt;
  // Parsed again only when the text changed: the pointer moves over it with Ctrl held.
  const QByteArray utf8 = text.toUtf8();
  const std::string_view now(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  if (!links_ || links_->source != now) links_ = std::make_unique<MarkdownDoc>(parse_markdown(now));
  const auto link = link_at(*links_, utf8_offset(text, c.position()));
  if (!link) return std::nullopt;
  return links_->links[*link].destination;
}

void MarkdownEditor::mousePressEvent(QMouseEvent* e) {
  // A click on a link is consumed here, so the caret stays put; without a link under it, the base
  // class handles it as an ordinary click.
  if (e->button() == Qt::LeftButton && e->modifiers() == Qt::ControlModifier) {
    if (auto dest = link_under(e->position().toPoint())) {
      e->accept();
      if (sink_) sink_->link(id_, *dest);
      return;
    }
  }
  QPlainTextEdit::mousePressEvent(e);
}

void MarkdownEditor::mouseMoveEvent(QMouseEvent* e) {
  // A pointing hand over links while Ctrl is held tells that they open.
  const bool hand = e->modifiers() == Qt::ControlModifier && !(e->buttons() & Qt::LeftButton) &&
                    link_under(e->position().toPoint());
  // Set on every move so that the text cursor returns when the pointer leaves a link. The modifier
  // test comes first above, so plain moves never search for links.
  viewport()->setCursor(hand ? Qt::PointingHandCursor : Qt::IBeamCursor);
  QPlainTextEdit::mouseMoveEvent(e);
}

// ---- the preview

MarkdownPreview::MarkdownPreview(InputSink* sink, QWidget* parent)
    : QTextBrowser(parent), sink_(sink) {
  // The anchors are indices and not addresses, so the browser must not follow them; it only emits
  // anchorClicked.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setReadOnly(true);
  setFrameShape(QFrame::NoFrame);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { activate(url); });
}

void MarkdownPreview::set_props(const PreviewProps& props) {
  // The document is compared by pointer, so changed content has to arrive as a new object to be
  // drawn.
  if (props.doc == doc_ && props.style == style_) return;
  doc_ = props.doc;
  style_ = props.style;
  // A new look, or the text as it is being edited: the reader stays where they were.
  const int scroll = verticalScrollBar()->value();
  QPalette p = palette();
  p.setColor(QPalette::Text, qcolor(style_.text));
  setPalette(p);
  // Has to precede setHtml, since the style sheet is applied while the HTML is read.
  document()->setDefaultStyleSheet(QStringLiteral("a { color: %1; }").arg(css(style_.link)));
  setHtml(doc_ ? preview_html(*doc_, style_) : QString());
  ++renders_;
  document()->setTextWidth(viewport()->width());
  (void)document()->size();  // lays the whole document out, so the old position exists again
  // The range may still lag behind the new layout, and setValue would clamp the old position to
  // it. A document 1000 high in a viewport of 400 needs a maximum of at least 600.
  verticalScrollBar()->setMaximum(
      std::max(verticalScrollBar()->maximum(),
               static_cast<int>(document()->size().height()) - viewport()->height()));
  verticalScrollBar()->setValue(scroll);
}

QVariant MarkdownPreview::loadResource(int, const QUrl&) {
  // Nothing is ever fetched or read for a note: images show their text.
  return {};
}

// The part after the two-character prefix is the index: "l:3" names link 3. A malformed number or
// an index out of range does nothing. A task is reported by its stored offset, not by its index.
void MarkdownPreview::activate(const QUrl& url) {
  if (!doc_ || !sink_) return;
  const QString s = url.toString();
  bool ok = false;
  const auto index = s.mid(2).toUInt(&ok);
  if (!ok) return;
  if (s.startsWith(QStringLiteral("l:")) && index < doc_->links.size())
    sink_->link(id_, doc_->links[index].destination);
  else if (s.startsWith(QStringLiteral("t:")) && index < doc_->tasks.size())
    sink_->task(id_, doc_->tasks[index].offset);
}

// ---- the completion popup

CompletionPopup::CompletionPopup(InputSink* sink, QWidget* top) : QListWidget(top), sink_(sink) {
  setFocusPolicy(Qt::NoFocus);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setUniformItemSizes(true);
  // Items are added in the order of the rows, so an item's row number is the index to report. The
  // placeholder for an empty list is not a choice.
  connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    if (!empty_ && sink_) sink_->choose(id_, static_cast<std::uint32_t>(row(item)));
  });
  hide();
}

void CompletionPopup::set_props(const PopupProps& props, const Theme& theme) {
  clear();
  empty_ = props.rows.empty();
  // The highlighted row in the selection colour, under text drawn as everywhere else.
  QPalette p = palette();
  p.setColor(QPalette::Highlight, qcolor(theme.color(Role::Selection)));
  p.setColor(QPalette::HighlightedText, qcolor(theme.color(Role::Text)));
  p.setColor(QPalette::Base, qcolor(theme.color(Role::Surface)));
  p.setColor(QPalette::Text, qcolor(theme.color(Role::Text)));
  p.setColor(QPalette::WindowText, qcolor(theme.color(Role::Text)));
  setPalette(p);
  const QString muted = css(theme.color(Role::Muted));
  if (empty_) {
    auto* item = new QListWidgetItem(qs(props.empty_text), this);
    // Without flags the message can be neither selected nor activated.
    item->setFlags(Qt::NoItemFlags);
  }
  for (const CompletionRow& r : props.rows) {
    // The label with the matched letters in bold, then the detail, muted.
    QString label;
    std::uint32_t at = 0;
    for (const TextMark& m : r.marks) {
      // Marks that are empty, overlap an earlier one or run past the label are dropped. For
      // "markdown" with 0..2, 1..3 and 4..5 the second is skipped, leaving "ma" and "d" in bold.
      if (m.begin < at || m.end > r.label.size() || m.begin >= m.end) continue;
      label += escaped(std::string_view(r.label).substr(at, m.begin - at));
      label += QStringLiteral("<b>") +
               escaped(std::string_view(r.label).substr(m.begin, m.end - m.begin)) +
               QStringLiteral("</b>");
      at = m.end;
    }
    label += escaped(std::string_view(r.label).substr(std::min<std::size_t>(at, r.label.size())));
    // Colour and detail go in with one arg call, so a "%1" in the detail's own text is not taken
    // for a placeholder.
    if (!r.detail.empty())
      label += QStringLiteral("&nbsp;&nbsp;<span style=\"color:%1\">%2</span>")
                   .arg(muted, escaped(r.detail));
    auto* item = new QListWidgetItem(this);
    auto* text = new QLabel(label);
    text->setTextFormat(Qt::RichText);
    text->setContentsMargins(6, 3, 6, 3);
    // Clicks have to pass through the label to the list, or itemClicked would not fire.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The item has no text of its own, so it takes its height from the label; place reads that
    // height back.
    item->setSizeHint(text->sizeHint());
    setItemWidget(item, text);
  }
  // A negative or too large index selects no row.
  if (props.highlighted >= 0 && props.highlighted < count()) {
    setCurrentRow(props.highlighted);
    scrollToItem(item(props.highlighted));
  }
}

// Works in the coordinates of the popup's parent, which must be an ancestor of the editor for the
// mapping to hold.
void CompletionPopup::place(MarkdownEditor* editor) {
  QWidget* top = parentWidget();
  if (!editor || !top || !editor->isVisible()) {
    hide();
    return;
  }
  const QRect caret = editor->cursorRect();
  const QPoint below = editor->viewport()->mapTo(top, caret.bottomLeft() + QPoint(0, 4));
  // At most eight rows show and the rest scroll; the empty message counts as one. Three rows of 24
  // with a frame of 1 make a height of 74.
  const int rows = std::clamp(count(), 1, 8);
  const int row_height = count() > 0 ? std::max(sizeHintForRow(0), 20) : 24;
  const int w = std::min(360, top->width());
  const int h = rows * row_height + 2 * frameWidth();
  // Shifts the popup left when it would stick out: with a window 800 wide, a popup of 360 and the
  // caret at 600, x becomes 440.
  int x = std::clamp(below.x(), 0, std::max(0, top->width() - w));
  int y = below.y();
  // Above the caret when there is no room below it.
  if (y + h > top->height())
    y = std::max(0, editor->viewport()->mapTo(top, caret.topLeft()).y() - h - 4);
  setGeometry(x, y, w, h);
  show();
  // Keeps the popup above its sibling widgets, which could otherwise cover it.
  raise();
}

}  // namespace tovarn::ui::qt
