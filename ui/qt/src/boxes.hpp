#pragma once
// Rows, columns, overlays and scroll areas.

#include <QBoxLayout>
#include <QColor>
#include <QScrollArea>
#include <QWidget>

#include <vector>

#include "tovarn/ui/style.hpp"
#include "tovarn/ui/tree.hpp"

namespace tovarn::ui::qt {

// The width a layout will really give `w` out of the `offered` room: no more than its maximum
// width, and no more than its `preferred` width when its layout aligns it across. Height-for-width
// answers must count at this width, or nested boxes give wrapped text too few lines.
int laid_out_width(const QWidget* w, int offered, int preferred);

// A wrapping row: children side by side, a new line where the next one does not fit; a growing
// child takes the rest of its line. The gap is kept between lines too.
class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent) : QLayout(parent) {}
  ~FlowLayout() override;
  void insert_widget(int at, QWidget* w, int grow);
  void set_grow(QWidget* w, int grow);

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  struct Item {
    QLayoutItem* item;
    int grow;
  };
  // Places the items in `rect` (when `place`), returns the height they take.
  int arrange(const QRect& rect, bool place) const;
  std::vector<Item> items_;
};

// A column or row: paints its background, border and corners, lays its children out.
class BoxWidget : public QWidget {
 public:
  BoxWidget(Kind kind, QWidget* parent);
  // The box layout, or none while the row wraps (then `flow`).
  QBoxLayout* box() const { return layout_; }
  FlowLayout* flow() const { return flow_; }
  void set_look(const Style& style, const Theme& theme);
  // Overlays without a background let clicks through where they have no children.
  void set_overlay(bool overlay) { overlay_ = overlay; }
  void update_mask();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  class Layout;
  // Swaps the box layout for a flow layout or back, keeping the children in order.
  void set_wrapping(bool wrap);
  Kind kind_;
  QBoxLayout* layout_;
  FlowLayout* flow_ = nullptr;
  Style style_;
  QColor background_{Qt::transparent}, border_{Qt::transparent};
  bool overlay_ = false;
};

class ScrollWidget : public QScrollArea {
 public:
  explicit ScrollWidget(QWidget* parent);
  BoxWidget* content() const { return content_; }
  QSize sizeHint() const override;

 private:
  BoxWidget* content_;
};

}  // namespace tovarn::ui::qt
