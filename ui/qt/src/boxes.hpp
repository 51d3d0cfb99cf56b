#pragma once
// Rows, columns, overlays and scroll areas.

#include <QBoxLayout>
#include <QColor>
#include <QScrollArea>
#include <QWidget>

#include "tovarn/ui/style.hpp"
#include "tovarn/ui/tree.hpp"

namespace tovarn::ui::qt {

// A column or row: paints its background, border and corners, lays its children out.
class BoxWidget : public QWidget {
 public:
  BoxWidget(Kind kind, QWidget* parent);
  QBoxLayout* box() const { return layout_; }
  void set_look(const Style& style, const Theme& theme);
  // Overlays without a background let clicks through where they have no children.
  void set_overlay(bool overlay) { overlay_ = overlay; }
  void update_mask();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  class Layout;
  QBoxLayout* layout_;
  Style style_;
  QColor background_{Qt::transparent}, border_{Qt::transparent};
  bool overlay_ = false;
};

class ScrollWidget : public QScrollArea {
 public:
  explicit ScrollWidget(QWidget* parent);
  BoxWidget* content() const { return content_; }

 private:
  BoxWidget* content_;
};

}  // namespace tovarn::ui::qt
