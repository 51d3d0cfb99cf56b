// The Markdown editor and preview on real widgets: byte offsets of non-ASCII text, the "[["
// completion, a range replaced from code undone in one step, links and task boxes clicked, a
// theme change that restyles without drawing the text afresh, and screenshots of both.

#include <gtest/gtest.h>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "main_env.hpp"
#include "markdown.hpp"
#include "surface_impl.hpp"
#include "tovarn/ui/highlight.hpp"
#include "tovarn/ui/kit/chooser.hpp"

namespace tovarn::ui::qt {
namespace {

using test::application;
using test::settle;

// Several tests rely on the order in here: the map is link 0, "book the train" is task box 0, and
// the first "fn" is the Rust keyword. The literal is broken after \xbc because the "bec" of "beck"
// would be read as more hex digits.
const char* const kNote =
    "# Trip to L\xc3\xbc"
    "beck\n\n"
    "Plan the **first** day, then *rest*. See [the map](https://example.org/map?a=1&b=2).\n\n"
    "- [ ] book the train\n"
    "- [x] pack \xe2\x9c\x88 bags\n"
    "- ask Ana about ~~Tuesday~~ Wednesday\n\n"
    "| Day | Where | Cost |\n"
    "|:----|:------|-----:|\n"
    "| Mon | Old town | 12 |\n"
    "| Tue | Harbour | 30 |\n\n"
    "```rust,ignore\n"
    "fn main() {\n"
    "    let days = 3; // short\n"
    "    println!(\"{} days\", days);\n"
    "}\n"
    "```\n\n"
    "> Raw <b>HTML</b> shows as text, and ![a photo](https://example.org/p.png) as its words.\n";

// Typed one character at a time as a keyboard with those characters would send them (QTest's
// key clicks take ASCII only).
void type_text(QWidget* w, const QString& text) {
  // Goes by code point and not by QChar, so a character outside the basic plane, such as 😀 with
  // its two UTF-16 units, arrives in one key press.
  for (char32_t cp : text.toUcs4()) {
    const QString one = QString::fromUcs4(&cp, 1);
    // Key code 0 names no key; the character travels in the event's text.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, one);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, one);
    QApplication::sendEvent(w, &release);
  }
}

// The program side of these tests: view() builds the editor and preview side by side, and update()
// only records events. It never writes changes back to text or doc, so the tests read edited text
// from the window state.
struct Pane {
  std::string text = kNote;
  std::shared_ptr<const MarkdownDoc> doc = std::make_shared<MarkdownDoc>(parse_markdown(kNote));
  // Filled in by view(), so they mean something only after the first frame.
  WidgetId editor{}, preview{}, popup{};
  // Grows over the frames until a test clears it; clear it before an action whose events are to be
  // told from earlier ones.
  std::vector<Event> seen{};
  // The completion as a chooser would fill it: rows while it is open, one highlighted.
  std::vector<CompletionRow> rows{};
  int highlighted = 0;

  void view(Builder& b) {
    WidgetId row = b.row(b.root(), Style{}.pad(12).spacing(12).grow_by(1));
    b.key("editor");
    editor = b.markdown_editor(row,
                               {.placeholder = "Title on the first line, then anything in Markdown",
                                .text = text,
                                .trigger = "[["},
                               Style{}.grow_by(1));
    b.key("preview");
    preview = b.markdown_preview(row, doc, PreviewStyle::from(b.theme()), Style{}.grow_by(1));
    // Reset each time, so that the id of a popup from an earlier frame does not linger once the
    // completion has closed.
    popup = {};
    if (b.state().completion(editor)) {
      popup = b.completion_popup(b.root(), editor, rows, highlighted, "No note matches");
      // Bound only while the completion is open; at other times these keys are left to the editor.
      for (const char* keys : {"Down", "Up", "Enter", "Escape"})
        b.bind_keys(editor, *parse_chord(keys));
    }
  }
  void update(WindowState&, std::span<const Event> events) {
    seen.insert(seen.end(), events.begin(), events.end());
  }
  bool saw(EventKind kind) const {
    return std::any_of(seen.begin(), seen.end(), [&](const Event& e) { return e.kind == kind; });
  }
};

// Runs a Pane on a real Surface. Members are built in the order they are declared, so app_ has to
// stay ahead of s.
class MarkdownQt : public ::testing::Test {
 protected:
  MarkdownQt() : s({.width = 1100, .height = 760}) {}
  // settle() runs after this frame's view, so whatever Qt delivers there can reach the view only
  // in the next frame. That is why many tests call frame() twice.
  void frame() {
    s.frame([&](Builder& b) { pane.view(b); },
            [&](WindowState& st, std::span<const Event> e) { pane.update(st, e); });
    settle();
  }
  // Null when there is no plain text edit or it is of another class. The first match is enough,
  // since a Pane has one editor.
  MarkdownEditor* editor() {
    return dynamic_cast<MarkdownEditor*>(s.impl().top()->findChild<QPlainTextEdit*>());
  }
  MarkdownPreview* preview() {
    return dynamic_cast<MarkdownPreview*>(s.impl().top()->findChild<QTextBrowser*>());
  }
  // The middle of the first character drawn with that anchor, in the preview's viewport.
  QPoint anchor_point(const QString& href) {
    // Walks the drawn document fragment by fragment, as a link's address is kept in the character
    // format and not in the text. Addresses here are the preview's own, such as "l:0" or "t:0",
    // and not those in the note.
    QTextDocument* d = preview()->document();
    for (QTextBlock b = d->begin(); b.isValid(); b = b.next())
      for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (f.charFormat().anchorHref() != href) continue;
        QTextCursor c(d);
        c.setPosition(f.position());
        const QRect r = preview()->cursorRect(c);
        // cursorRect() is the thin bar at the character's left edge, so 4 pixels to the right
        // lands on the character itself. The point is in viewport coordinates, and clicks must go
        // to viewport().
        return r.center() + QPoint(4, 0);
      }
    ADD_FAILURE() << "no anchor " << href.toStdString();
    return {};
  }
  bool app_ = (application(), true);  // before the surface's widgets
  Surface s;
  Pane pane;
};

TEST_F(MarkdownQt, EditorTalksInBytesAndCompletesLinks) {
  pane.text = "";
  s.show();
  frame();
  frame();
  MarkdownEditor* ed = editor();
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(ed->placeholderText().toStdString(),
            "Title on the first line, then anything in Markdown");
  s.impl().top()->activateWindow();
  ed->setFocus();
  // Two-, three- and four-byte characters before the trigger.
  type_text(ed, QString::fromUtf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 [[pla"));
  frame();
  WindowState& st = s.state();
  const std::string typed = "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 [[pla";
  EXPECT_EQ(st.text(pane.editor), typed);
  EXPECT_EQ(st.caret(pane.editor).position, typed.size());
  ASSERT_TRUE(st.completion(pane.editor));
  EXPECT_EQ(st.completion(pane.editor)->query, "pla");
  // The characters before the trigger take 2 + 3 + 4 bytes and the space one more, so "[[" begins
  // at byte 10; with "pla" it ends at 15. The range covers the brackets, while the query leaves
  // them out.
  EXPECT_EQ(st.completion(pane.editor)->begin, 10u);
  EXPECT_EQ(st.completion(pane.editor)->end, 15u);
  EXPECT_TRUE(pane.saw(EventKind::CompletionChanged));

  // A selection made in Qt is reported in bytes: "€😀" is bytes 2 to 9.
  QTextCursor c = ed->textCursor();
  // Qt counts UTF-16 units: é is 0 to 1, € is 1 to 2 and 😀 is 2 to 4. Positions 1 and 4 are
  // therefore bytes 2 and 2 + 3 + 4 = 9.
  c.setPosition(1);
  c.setPosition(4, QTextCursor::KeepAnchor);
  ed->setTextCursor(c);
  EXPECT_EQ(st.caret(pane.editor).anchor, 2u);
  EXPECT_EQ(st.caret(pane.editor).position, 9u);
  EXPECT_FALSE(st.completion(pane.editor));  // a selection closes it

  // The choice replaces "[[pla" in one step of undo.
  const Completion done{"pla", 10, 15};
  ASSERT_TRUE(st.replace_text(pane.editor, done.begin, done.end,
                              "[Plan](note:0123456789abcdef0123456789abcdef)"));
  frame();
  const std::string linked =
      "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 [Plan](note:0123456789abcdef0123456789abcdef)";
  EXPECT_EQ(ed->toPlainText().toStdString(), linked);
  EXPECT_EQ(st.text(pane.editor), linked);
  EXPECT_EQ(st.caret(pane.editor).position, linked.size());
  ed->setFocus();
  // One undo must bring back "[[pla" whole; if the removal and the insertion were separate steps,
  // the text would stop halfway.
  QTest::keyClick(ed, Qt::Key_Z, Qt::ControlModifier);
  frame();
  EXPECT_EQ(st.text(pane.editor), typed);

  // Ctrl+click on a link reports its destination; a plain click only moves the caret.
  st.replace_text(pane.editor, 0, static_cast<std::uint32_t>(typed.size()),
                  "x [w\xc3\xa9"
                  "b](https://example.org/\xc3\xa9) y");
  frame();
  pane.seen.clear();
  QTextCursor on_link = ed->textCursor();
  // In "x [wéb](" position 4 lies between "w" and "é", inside the link's words.
  on_link.setPosition(4);
  const QPoint at = ed->cursorRect(on_link).center();
  QTest::mouseClick(ed->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  frame();
  EXPECT_FALSE(pane.saw(EventKind::LinkActivated));
  QTest::mouseClick(ed->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
  frame();
  EXPECT_TRUE(pane.saw(EventKind::LinkActivated));
  // The address comes back as it stands in the note, with é neither percent-encoded nor lost.
  EXPECT_EQ(st.activated_link(pane.editor), "https://example.org/\xc3\xa9");
}

TEST_F(MarkdownQt, CompletionPopupOpensAtTheCaretAndLeavesTheKeysToTheView) {
  pane.text = "First line\n";
  // view() hands these rows over unfiltered, so both show whatever is typed, and the second is
  // there to be clicked.
  pane.rows = {{"Plan", "Work / 2026", {}, {{0, 3}}}, {"Places", "", {}, {{0, 1}, {2, 3}}}};
  s.show();
  frame();
  MarkdownEditor* ed = editor();
  s.impl().top()->activateWindow();
  ed->setFocus();
  QTest::keyClicks(ed, "see [[pla");
  frame();
  frame();
  auto* popup = s.impl().top()->findChild<CompletionPopup*>();
  ASSERT_TRUE(s.state().completion(pane.editor));
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(popup->isVisible());
  EXPECT_EQ(popup->count(), 2);
  EXPECT_EQ(popup->currentRow(), 0);
  EXPECT_EQ(popup->focusPolicy(), Qt::NoFocus);
  // Just below the caret, inside the window.
  const QRect caret = ed->cursorRect();
  // The popup is placed in the window's coordinates and the caret in the viewport's, so the
  // caret's lower left corner is mapped before the two are compared.
  const QPoint under = ed->viewport()->mapTo(s.impl().top(), caret.bottomLeft());
  EXPECT_GE(popup->y(), under.y());
  EXPECT_LE(popup->y(), under.y() + 12);
  EXPECT_NEAR(popup->x(), under.x(), 2);
  EXPECT_TRUE(s.impl().top()->rect().contains(popup->geometry()));

  // Down reaches the view, not the editor's caret.
  const auto caret_before = s.state().caret(pane.editor);
  pane.seen.clear();
  // While the popup is open Down is a bound key, so it must come back as KeysBound and leave the
  // caret alone. Pane does not move the highlight in answer.
  QTest::keyClick(ed, Qt::Key_Down);
  frame();
  EXPECT_TRUE(pane.saw(EventKind::KeysBound));
  EXPECT_EQ(s.state().caret(pane.editor).position, caret_before.position);
  EXPECT_EQ(QApplication::focusWidget(), ed);

  // A click on a row chooses it; the editor keeps the focus.
  pane.seen.clear();
  QTest::mouseClick(popup->viewport(), Qt::LeftButton, Qt::NoModifier,
                    popup->visualItemRect(popup->item(1)).center());
  frame();
  auto chosen = std::find_if(pane.seen.begin(), pane.seen.end(),
                             [](const Event& e) { return e.kind == EventKind::Chosen; });
  ASSERT_NE(chosen, pane.seen.end());
  EXPECT_EQ(chosen->widget, pane.popup);
  // Rows count from 0, so the second row reports 1.
  EXPECT_EQ(chosen->number, 1u);

  // Closed from code, the popup goes; the text typed after the trigger does not open it again.
  s.state().close_completion(pane.editor);
  frame();
  frame();
  // The popup must be gone from the widget tree, not merely hidden.
  EXPECT_EQ(s.impl().top()->findChild<CompletionPopup*>(), nullptr);
  EXPECT_FALSE(s.state().completion(pane.editor));
  QTest::keyClicks(ed, "n");
  frame();
  EXPECT_FALSE(s.state().completion(pane.editor));
}

TEST_F(MarkdownQt, FocusFromCodePutsTheCaretAtTheEnd) {
  s.show();
  frame();
  s.state().request_focus(pane.editor);
  frame();
  frame();
  // The state counts bytes and Qt's cursor UTF-16 units, so the two ends differ: ü and ✈ make the
  // byte position 3 higher than the one on the next line.
  EXPECT_EQ(s.state().caret(pane.editor).position, std::string(kNote).size());
  EXPECT_EQ(editor()->textCursor().position(), editor()->toPlainText().size());
}

TEST_F(MarkdownQt, PreviewClicksReportLinksAndFlippedBoxes) {
  s.show();
  frame();
  frame();
  MarkdownPreview* pv = preview();
  ASSERT_NE(pv, nullptr);
  // Nothing from the note becomes markup: the raw HTML is text and no picture is loaded.
  const QString shown = pv->toPlainText();
  EXPECT_TRUE(shown.contains(QStringLiteral("<b>HTML</b>")));
  EXPECT_TRUE(shown.contains(QStringLiteral("a photo")));
  EXPECT_FALSE(shown.contains(QStringLiteral("p.png")));

  pane.seen.clear();
  // The anchor carries just the link's number; the real address is looked up through the state,
  // with its & intact.
  QTest::mouseClick(pv->viewport(), Qt::LeftButton, Qt::NoModifier, anchor_point("l:0"));
  frame();
  ASSERT_TRUE(pane.saw(EventKind::LinkActivated));
  EXPECT_EQ(s.state().activated_link(pane.preview), "https://example.org/map?a=1&b=2");
  EXPECT_TRUE(pv->source().isEmpty());  // Qt went nowhere

  pane.seen.clear();
  QTest::mouseClick(pv->viewport(), Qt::LeftButton, Qt::NoModifier, anchor_point("t:0"));
  frame();
  ASSERT_TRUE(pane.saw(EventKind::TaskToggled));
  // The first five characters, "- [ ]", become "- [x]" and the rest stays byte for byte. The
  // preview's text in the state is the whole note with that box flipped, while pane.text is
  // unchanged.
  std::string flipped = kNote;
  flipped.replace(flipped.find("- [ ] book"), 5, "- [x]");
  EXPECT_EQ(s.state().text(pane.preview), flipped);
}

TEST_F(MarkdownQt, ThemeChangeRestylesCodeWithoutLosingThePlace) {
  // The window is made low so that the preview has to scroll; without a scroll range, place would
  // be 0 and the test would prove nothing.
  s.resize(1100, 300);
  s.show();
  frame();
  frame();
  MarkdownPreview* pv = preview();
  // Taken after the first frames, so the counts below measure the theme change alone.
  const std::uint64_t drawn = pv->renders();
  pv->verticalScrollBar()->setValue(pv->verticalScrollBar()->maximum() / 2);
  const int place = pv->verticalScrollBar()->value();
  ASSERT_GT(place, 0);

  auto keyword_colour = [&] {
    QTextDocument* d = pv->document();
    QTextCursor c = d->find(QStringLiteral("fn"));
    // charFormat() describes the character before the cursor, so the cursor goes one past the
    // start to read the "f". At the start itself it would give the format of what comes before the
    // keyword.
    c.setPosition(c.selectionStart() + 1);
    return c.charFormat().foreground().color();
  };
  const Color light_bg = PreviewStyle::from(Theme::light()).code_background;
  const Color dark_bg = PreviewStyle::from(Theme::dark_scheme()).code_background;
  const Color light_kw = code_color(CodeRole::Keyword, light_bg);
  const Color dark_kw = code_color(CodeRole::Keyword, dark_bg);
  // If both themes gave keywords one colour, the checks below would pass without any restyling.
  ASSERT_NE(light_kw, dark_kw);
  // Rounds each channel from 0..1 to 0..255 by adding a half and cutting off: 0.5 gives 127.5 +
  // 0.5 = 128.
  auto same = [](const QColor& q, Color c) {
    return q.red() == static_cast<int>(c.r * 255 + 0.5f) &&
           q.green() == static_cast<int>(c.g * 255 + 0.5f) &&
           q.blue() == static_cast<int>(c.b * 255 + 0.5f);
  };
  EXPECT_TRUE(same(keyword_colour(), light_kw));

  // The next view makes a new PreviewStyle from the new theme but passes the same doc pointer, so
  // the style is all that differs.
  s.state().set_theme(Theme::dark_scheme());
  frame();
  EXPECT_TRUE(same(keyword_colour(), dark_kw));
  EXPECT_EQ(pv->renders(), drawn + 1);  // restyled from the same model, not parsed again
  EXPECT_EQ(pv->verticalScrollBar()->value(), place);
  frame();
  EXPECT_EQ(pv->renders(), drawn + 1);  // nothing new: nothing drawn
}

// Whatever a note holds, the preview draws it as text: the fuzzer's odd inputs, bytes that are
// not UTF-8, markup in every place.
TEST(MarkdownPreviewQt, DrawsOddInputAsText) {
  application();
  // The first input is given its length, 60 bytes, because it holds a \0 that would otherwise end
  // the string there.
  std::vector<std::string> inputs = {
      std::string("\xff\xfe <script>alert(1)</script> [x](javascript:alert(1)) \0 &#0;", 60),
      "| a |\n|---|\n| <img src=x onerror=y> |",
      "```\n</pre><b>x</b>\n```",
      "- [ ]",
      "> > > - [x]",
      "[a](<b> \"c\\\"d\")"};
  const std::filesystem::path corpus =
      std::filesystem::path(TOVARN_SOURCE_DIR) / "ui/core/fuzz/markdown_corpus";
  // A missing folder throws here and fails the test, so the corpus cannot be skipped unnoticed.
  for (const auto& e : std::filesystem::directory_iterator(corpus)) {
    // Read as binary, so the bytes reach the parser unchanged.
    std::ifstream in(e.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (const std::string& text : inputs) {
    const MarkdownDoc doc = parse_markdown(text);
    QTextDocument drawn;
    // Qt parses this as HTML, so a tag from the note that was not escaped would take effect and
    // vanish from the plain text.
    drawn.setHtml(preview_html(doc, PreviewStyle::from(Theme::dark_scheme())));
    const QString shown = drawn.toPlainText();
    // Markup written in the note is shown, never obeyed.
    if (text.find("<script>") != std::string::npos) {
      EXPECT_TRUE(shown.contains(QStringLiteral("<script>")));
    }
    for (QTextBlock b = drawn.begin(); b.isValid(); b = b.next())
      for (auto it = b.begin(); !it.atEnd(); ++it) {
        // Links may carry only the preview's own numbered addresses. The javascript: address in
        // the first input would fail here if it were copied into the HTML; an empty one means
        // plain text.
        const QString href = it.fragment().charFormat().anchorHref();
        EXPECT_TRUE(href.isEmpty() || href.startsWith(QStringLiteral("l:")) ||
                    href.startsWith(QStringLiteral("t:")))
            << href.toStdString();
        EXPECT_FALSE(it.fragment().charFormat().isImageFormat());
      }
  }
}

// Drives the chooser by keyboard alone: type a query, move down, press Enter. Both halves are
// needed in each frame, view() to draw the overlay and events() to turn window events into the
// chooser's own.
TEST(ChooserQt, OverlayOnRealWidgets) {
  application();
  Chooser chooser("Link to note", "No note matches", "Note title or folder");
  chooser.open({{"1", "Plan", "Work / 2026", {}},
                {"2", "Places to see", "Travel", {}},
                {"3", "Empty note", "", {}}});
  Surface s({.width = 700, .height = 420});
  std::vector<ChooserEvent> seen;
  auto frame = [&] {
    s.frame([&](Builder& b) { chooser.view(b, b.root()); },
            [&](WindowState& st, std::span<const Event> e) {
              auto got = chooser.events(st, e);
              seen.insert(seen.end(), got.begin(), got.end());
            });
    settle();
  };
  s.show();
  frame();
  frame();
  auto* query = s.impl().top()->findChild<QLineEdit*>();
  ASSERT_NE(query, nullptr);
  s.impl().top()->activateWindow();
  query->setFocus();
  // "pl" begins both "Plan" and "Places to see", so Down has a second match to move to.
  QTest::keyClicks(query, "pl");
  frame();
  frame();
  const char* shots = std::getenv("TOVARN_UI_SHOTS");
  ASSERT_TRUE(s.save_png(std::string(shots ? shots : ".") + "/chooser.png"));
  QTest::keyClick(query, Qt::Key_Down);
  QTest::keyClick(query, Qt::Key_Return);
  frame();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().kind, ChooserEvent::Kind::Chosen);
  EXPECT_FALSE(chooser.is_open());
}

TEST_F(MarkdownQt, Screenshots) {
  // Into TOVARN_UI_SHOTS when it names a folder, else beside the test program's run.
  const char* shots = std::getenv("TOVARN_UI_SHOTS");
  const std::string dir = shots ? shots : ".";
  s.show();
  frame();
  frame();
  ASSERT_TRUE(s.save_png(dir + "/markdown-light.png"));
  s.state().set_theme(Theme::dark_scheme());
  // This changes the look of the whole application, beyond this surface's theme. The QApplication
  // is shared by the tests in this process, so the light theme is put back at the end.
  prepare_application(Theme::dark_scheme());
  frame();
  frame();
  ASSERT_TRUE(s.save_png(dir + "/markdown-dark.png"));
  prepare_application(Theme::light());
}

}  // namespace
}  // namespace tovarn::ui::qt
