#include "boxes.hpp"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "paint.hpp"

namespace tovarn::ui::qt {

int laid_out_width(const QWidget* w, int offered, int preferred) {
  const int low = w->minimumWidth(), high = std::max(low, w->maximumWidth());
  int width = std::clamp(offered, low, high);
  if (QWidget* pw = w->parentWidget(); pw && pw->layout()) {
    QLayout* layout = pw->layout();
    int at = layout->indexOf(w);
    if (at >= 0 && (layout->itemAt(at)->alignment() & Qt::AlignHorizontal_Mask))
      width = std::min(width, std::clamp(preferred, low, high));
  }
  return width;
}

class BoxWidget::Layout : public QBoxLayout {
 public:
  Layout(Direction dir, BoxWidget* owner) : QBoxLayout(dir, owner), owner_(owner) {}
  // Parent layouts ask this layout directly, with the room they offer, not the box's own width.
  int heightForWidth(int width) const override {
    // Not the total size hint: that asks for the height for its width, which would ask again.
    int preferred = std::max(QBoxLayout::sizeHint().width(), QBoxLayout::minimumSize().width());
    return QBoxLayout::heightForWidth(laid_out_width(owner_, width, preferred));
  }
  void setGeometry(const QRect& r) override {
    QBoxLayout::setGeometry(r);
    owner_->update_mask();
  }

 private:
  BoxWidget* owner_;
};

BoxWidget::BoxWidget(Kind kind, QWidget* parent)
    : QWidget(parent),
      layout_(
          new Layout(kind == Kind::Row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

void BoxWidget::set_look(const Style& style, const Theme& theme) {
  style_ = style;
  background_ = resolve(style.background, theme);
  border_ = resolve(style.border, theme);
  apply_box_style(layout_, style);
  if (!style.shadow.color.is_none() && style.shadow.blur > 0) {
    auto* effect = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect());
    if (!effect) {
      effect = new QGraphicsDropShadowEffect(this);
      setGraphicsEffect(effect);
    }
    effect->setBlurRadius(style.shadow.blur);
    effect->setOffset(style.shadow.dx, style.shadow.dy);
    effect->setColor(resolve(style.shadow.color, theme));
  } else if (graphicsEffect()) {
    setGraphicsEffect(nullptr);
  }
  update_mask();
  update();
}

void BoxWidget::update_mask() {
  if (!overlay_) return;
  if (background_.alpha() > 0) {
    if (!mask().isEmpty()) clearMask();
    return;
  }
  QRegion region;
  for (QObject* o : children())
    if (auto* w = qobject_cast<QWidget*>(o); w && !w->isHidden()) region += w->geometry();
  // An empty mask would mean no mask at all; keep one pixel outside the view instead.
  if (region.isEmpty()) region = QRegion(-1, -1, 1, 1);
  setMask(region);
}

void BoxWidget::paintEvent(QPaintEvent*) {
  if (background_.alpha() == 0 && (border_.alpha() == 0 || style_.border_width <= 0)) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Style& s = style_;
  QRectF r =
      QRectF(rect()).adjusted(s.margin.left, s.margin.top, -s.margin.right, -s.margin.bottom);
  float bw = border_.alpha() > 0 ? s.border_width : 0;
  r.adjust(bw / 2, bw / 2, -bw / 2, -bw / 2);
  QPainterPath path;
  path.addRoundedRect(r, s.radius, s.radius);
  if (background_.alpha() > 0) p.fillPath(path, background_);
  if (bw > 0) {
    p.setPen(QPen(border_, bw));
    p.drawPath(path);
  }
}

void BoxWidget::mousePressEvent(QMouseEvent* e) {
  // A dialog's backdrop keeps clicks from the window below it.
  if (overlay_ && background_.alpha() > 0)
    e->accept();
  else
    e->ignore();
}

ScrollWidget::ScrollWidget(QWidget* parent)
    : QScrollArea(parent), content_(new BoxWidget(Kind::Column, nullptr)) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidget(content_);
  viewport()->setAutoFillBackground(false);
  content_->setAutoFillBackground(false);
  setAutoFillBackground(false);
}

}  // namespace tovarn::ui::qt
