#pragma once
// The Markdown editor and preview widgets.

#include <QListWidget>
#include <QPlainTextEdit>
#include <QString>
#include <QSyntaxHighlighter>
#include <QTextBrowser>

#include <cstdint>
#include <memory>
#include <string_view>

#include "sink.hpp"
#include "tovarn/ui/tree.hpp"

namespace tovarn::ui::qt {

// Byte offsets of UTF-8 text against Qt's UTF-16 positions, without copying the text.
std::uint32_t utf8_offset(const QString& text, int position);
int qt_position(const QString& text, std::uint32_t offset);

// The preview's document as Qt's rich text, every text escaped. Link anchors are "l:<index>"
// and task boxes "t:<index>" into the model, never the link's own destination.
QString preview_html(const MarkdownDoc& doc, const PreviewStyle& style);

// Colours the Markdown marks of the editor's lines: headings, emphasis, code, links, lists,
// quotes and fenced blocks.
class MarkSyntax : public QSyntaxHighlighter {
 public:
  explicit MarkSyntax(QTextDocument* doc) : QSyntaxHighlighter(doc) {}
  void set_theme(const Theme& theme);

 protected:
  void highlightBlock(const QString& text) override;

 private:
  Theme theme_ = Theme::light();
};

class MarkdownEditor : public QPlainTextEdit {
 public:
  MarkdownEditor(InputSink* sink, QWidget* parent);
  void set_id(WidgetId id) { id_ = id; }
  void set_props(const EditorProps& props, const Theme& theme);
  void push_text(std::string_view text, std::uint32_t caret);
  // One step of undo: bytes begin..end become `text`, the caret after it.
  void apply_edit(std::uint32_t begin, std::uint32_t end, std::string_view text);
  void caret_to_end();

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  void report_text();
  void report_caret();
  // The destination of the link under a point of the viewport, if any.
  std::optional<std::string> link_under(QPoint at) const;

  InputSink* sink_;
  WidgetId id_{};
  MarkSyntax* syntax_;
  mutable std::unique_ptr<MarkdownDoc> links_{};  // the text's links, for clicks
  std::uint64_t theme_generation_ = ~std::uint64_t{0};
  bool pushing_ = false;
};

class MarkdownPreview : public QTextBrowser {
 public:
  MarkdownPreview(InputSink* sink, QWidget* parent);
  void set_id(WidgetId id) { id_ = id; }
  void set_props(const PreviewProps& props);
  // How often the document was drawn afresh (for tests: a theme change only restyles).
  [[nodiscard]] std::uint64_t renders() const { return renders_; }

 protected:
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  void activate(const QUrl& url);

  InputSink* sink_;
  WidgetId id_{};
  std::shared_ptr<const MarkdownDoc> doc_{};
  PreviewStyle style_{};
  std::uint64_t renders_ = 0;
};

// The completion's rows at an editor's caret. It never takes the focus: the editor keeps it.
class CompletionPopup : public QListWidget {
 public:
  CompletionPopup(InputSink* sink, QWidget* top);
  void set_id(WidgetId id) { id_ = id; }
  void set_props(const PopupProps& props, const Theme& theme);
  // Below the editor's caret, kept inside the window; hidden without an editor.
  void place(MarkdownEditor* editor);

 private:
  InputSink* sink_;
  WidgetId id_{};
  bool empty_ = false;
};

}  // namespace tovarn::ui::qt
