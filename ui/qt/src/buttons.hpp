#pragma once
// Buttons of every look, with a label or with children.

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>

#include "sink.hpp"
#include "tovarn/ui/style.hpp"
#include "tovarn/ui/tree.hpp"

namespace tovarn::ui::qt {

// Every button: a label of its own, or the children built under it.
class ButtonWidget : public QAbstractButton {
 public:
  ButtonWidget(InputSink* sink, QWidget* parent);
  QBoxLayout* box() const { return layout_; }
  void set_props(const ButtonProps& props, const Style& style, const Theme& theme);
  void set_id(WidgetId id) { id_ = id; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  InputSink* sink_;
  WidgetId id_{};
  QBoxLayout* layout_;
  QLabel* label_ = nullptr;
  ButtonProps props_;
  bool configured_ = false;  // set_props ran before
  Style style_;
  Theme theme_;
  bool hovered_ = false;
};

}  // namespace tovarn::ui::qt
