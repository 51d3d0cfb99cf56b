/*
 * Connects Qt's text fields to the input sink: edits by the user go out as UTF-8 text with a caret
 * counted in bytes, and push_text brings text in from code. Qt counts UTF-16 units, so positions
 * are converted in both directions by measuring the text before them. A secret field takes a
 * separate path, reporting through secret_text and overwriting its buffer before the text is
 * replaced.
 */
#include "fields.hpp"

#include <sodium.h>

#include <QKeyEvent>
#include <QTextCursor>

#include <algorithm>

namespace tovarn::ui::qt {
namespace {

// Qt's fields claim Copy before the window's shortcuts whether or not they hold a selection; a
// field takes it only when there is something of its own to copy, so the window's Ctrl+C (say,
// Copy password) runs otherwise.
bool leaves_copy_to_window(QEvent* e, bool has_selection) {
  if (e->type() != QEvent::ShortcutOverride) return false;
  if (!static_cast<QKeyEvent*>(e)->matches(QKeySequence::Copy) || has_selection) return false;
  // An ignored ShortcutOverride lets Qt go on to match the key as a shortcut. Returning true in
  // event() keeps the base class from accepting it first.
  e->ignore();
  return true;
}

}  // namespace

LineEdit::LineEdit(InputSink* sink, QWidget* parent) : QLineEdit(parent), sink_(sink) {
  // textEdited is not emitted by setText, so push_text and wipe do not come back as the user's
  // typing.
  connect(this, &QLineEdit::textEdited, this, [this] { report(); });
  connect(this, &QLineEdit::cursorPositionChanged, this, [this](int, int pos) {
    if (!sink_ || secret_) return;
    const QString t = text();
    // Converts UTF-16 units to bytes: with the cursor after "é", pos is 1 and at is 2.
    auto at = static_cast<std::uint32_t>(t.left(pos).toUtf8().size());
    std::uint32_t anchor = at;
    if (hasSelectedText()) {
      // The anchor is the end of the selection where the cursor is not: for 2 to 5 with the cursor
      // at 5, it is 2.
      int other = selectionStart() == pos ? selectionEnd() : selectionStart();
      anchor = static_cast<std::uint32_t>(t.left(other).toUtf8().size());
    }
    sink_->caret(id_, {at, anchor});
  });
}

bool LineEdit::event(QEvent* e) {
  if (leaves_copy_to_window(e, hasSelectedText())) return true;
  return QLineEdit::event(e);
}

LineEdit::~LineEdit() {
  if (secret_) wipe();
}

void LineEdit::report() {
  if (!sink_) return;
  if (secret_) {
    QByteArray utf8 = text().toUtf8();
    base::SecretString secret(
        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    // The UTF-8 copy is ours to wipe; Qt's own buffer stays with the line edit.
    sodium_memzero(utf8.data(), static_cast<std::size_t>(utf8.size()));
    // The caret of a secret is reported at the end, wherever the cursor really is.
    auto end = static_cast<std::uint32_t>(secret.size());
    sink_->secret_text(id_, std::move(secret), {end, end});
  } else {
    QByteArray utf8 = text().toUtf8();
    std::string_view view(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    auto caret = static_cast<std::uint32_t>(text().left(cursorPosition()).toUtf8().size());
    sink_->text(id_, view, {caret, caret});
  }
}

void LineEdit::set_props(const FieldProps& props) {
  // Runs while secret_ is still true, so the old secret is gone before the field can show plain
  // text and the cursor handler stays silent during the wipe.
  if (secret_ && !props.secret) wipe();
  secret_ = props.secret;
  setPlaceholderText(QString::fromUtf8(props.placeholder.data(),
                                       static_cast<qsizetype>(props.placeholder.size())));
  setEchoMode(props.masked ? QLineEdit::Password : QLineEdit::Normal);
  setEnabled(props.enabled);
  if (props.width > 0)
    setFixedWidth(static_cast<int>(props.width));
  else {
    // setFixedWidth sets both minimum and maximum, so both must be reset for the field to stretch
    // again.
    setMinimumWidth(0);
    setMaximumWidth(QWIDGETSIZE_MAX);
  }
}

void LineEdit::push_text(std::string_view text, std::uint32_t caret) {
  if (secret_) {
    // The old secret is wiped before the new one (or nothing) goes in.
    wipe();
    if (!text.empty()) setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    return;
  }
  QString t = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  setText(t);
  // caret is a byte offset, clamped to the text. For "é!" and caret 2, the two-byte prefix decodes
  // to one unit, so the cursor goes to 1.
  int pos = static_cast<int>(
      QString::fromUtf8(text.data(),
                        static_cast<qsizetype>(std::min<std::size_t>(caret, text.size())))
          .size());
  setCursorPosition(pos);
}

void LineEdit::wipe() {
  QString shared = text();  // shares the line edit's own buffer
  if (!shared.isEmpty()) {
    // constData does not detach; a non-const access would make a private copy and zero that,
    // leaving the field's buffer as it was.
    auto* chars = const_cast<QChar*>(shared.constData());
    sodium_memzero(chars, static_cast<std::size_t>(shared.size()) * sizeof(QChar));
  }
  shared = QString();
  setText(QString());  // also drops the undo history
}

TextArea::TextArea(InputSink* sink, QWidget* parent) : QPlainTextEdit(parent), sink_(sink) {
  setTabChangesFocus(true);
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    // Unlike textEdited, textChanged also fires for setPlainText, so pushing_ is what keeps
    // push_text from being reported.
    if (!sink_ || pushing_) return;
    QByteArray utf8 = toPlainText().toUtf8();
    auto pos = textCursor().position();
    auto caret = static_cast<std::uint32_t>(toPlainText().left(pos).toUtf8().size());
    sink_->text(id_, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
                {caret, caret});
  });
}

void TextArea::set_props(const FieldProps& props) {
  setPlaceholderText(QString::fromUtf8(props.placeholder.data(),
                                       static_cast<qsizetype>(props.placeholder.size())));
  setEnabled(props.enabled);
  if (props.height > 0) setFixedHeight(static_cast<int>(props.height));
  if (props.width > 0) setFixedWidth(static_cast<int>(props.width));
}

void TextArea::push_text(std::string_view text, std::uint32_t caret) {
  pushing_ = true;
  setPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  QTextCursor c = textCursor();
  c.setPosition(static_cast<int>(
      QString::fromUtf8(text.data(),
                        static_cast<qsizetype>(std::min<std::size_t>(caret, text.size())))
          .size()));
  setTextCursor(c);
  pushing_ = false;
}

bool TextArea::event(QEvent* e) {
  if (leaves_copy_to_window(e, textCursor().hasSelection())) return true;
  return QPlainTextEdit::event(e);
}

void TextArea::keyPressEvent(QKeyEvent* e) {
  // Ctrl+Enter submits the field (reported as Submitted); it adds no line.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
      e->modifiers() == Qt::ControlModifier) {
    e->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(e);
}

}  // namespace tovarn::ui::qt
