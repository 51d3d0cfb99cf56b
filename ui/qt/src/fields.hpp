#pragma once
// One-line and multi-line text fields; secret ones keep their text in zeroing buffers.

#include <QLineEdit>
#include <QPlainTextEdit>

#include <cstdint>
#include <string_view>

#include "sink.hpp"
#include "tovarn/ui/tree.hpp"

namespace tovarn::ui::qt {

class LineEdit : public QLineEdit {
 public:
  LineEdit(InputSink* sink, QWidget* parent);
  ~LineEdit() override;
  void set_id(WidgetId id) { id_ = id; }
  void set_props(const FieldProps& props);
  // Sets the text from code without reporting it as the user's.
  void push_text(std::string_view text, std::uint32_t caret);
  // Overwrites Qt's buffer of the text as far as Qt lets us reach it, then empties the field.
  void wipe();

 protected:
  bool event(QEvent* e) override;

 private:
  void report();
  InputSink* sink_;
  WidgetId id_{};
  bool secret_ = false;
};

class TextArea : public QPlainTextEdit {
 public:
  TextArea(InputSink* sink, QWidget* parent);
  void set_id(WidgetId id) { id_ = id; }
  void set_props(const FieldProps& props);
  void push_text(std::string_view text, std::uint32_t caret);

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  InputSink* sink_;
  WidgetId id_{};
  bool pushing_ = false;
};

}  // namespace tovarn::ui::qt
