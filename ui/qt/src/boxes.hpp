#pragma once
// Rows, columns, overlays and scroll areas.

#include <QBoxLayout>
#include <QColor>
#include <QScrollArea>
#include <QWidget>

#include "tovarn/ui/style.hpp"
#include "tovarn/ui/tree.hpp"

namespace tovarn::ui::qt {

// The width a layout will really give `w` out of the `offered` room: no more than its maximum
// width, and no more than its `preferred` width when its layout aligns it across. Height-for-width
// answers must count at this width, or nested boxes give wrapped text too few lines.
int laid_out_width(const QWidget* w, int offered, int preferred);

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
