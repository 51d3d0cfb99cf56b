/*
 * Lays out and paints rows, columns and scroll areas. set_look is the way in: it resolves the
 * colours, picks a box or a flow layout for a row, and refreshes shadow, mask and picture. Qt then
 * asks the layouts for heights at a given width and hands them a rectangle, and the box layout
 * reports back to its owner so that an overlay's mask follows its children. In a flow, measuring
 * and placing share one routine, so the height promised and the lines really laid out agree.
 */
#include "boxes.hpp"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <utility>
#include <vector>

#include "paint.hpp"

namespace tovarn::ui::qt {

// With a minimum of 50 and a maximum of 300, an offer of 500 gives 300. If the parent's layout
// also aligns the widget horizontally and it prefers 120, the answer is 120, since an aligned item
// is not stretched. A minimum above the maximum wins, which keeps the clamp's bounds in order.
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
  // The children have their new geometry only once the base call returns, so the mask must be
  // computed after it.
  void setGeometry(const QRect& r) override {
    QBoxLayout::setGeometry(r);
    owner_->update_mask();
  }

 private:
  BoxWidget* owner_;
};

// Starts on a box layout whatever the style; only set_look can turn a row into a flow.
BoxWidget::BoxWidget(Kind kind, QWidget* parent)
    : QWidget(parent),
      kind_(kind),
      layout_(
          new Layout(kind == Kind::Row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

// Replaces the layout object, so a pointer taken earlier from box() or flow() is dead after a
// switch. Nothing happens when the wanted layout is already there.
void BoxWidget::set_wrapping(bool wrap) {
  if (wrap == (flow_ != nullptr)) return;
  QLayout* old = flow_ ? static_cast<QLayout*>(flow_) : layout_;
  std::vector<std::pair<QWidget*, int>> children;
  // Collected before the old layout goes. Only widgets are carried over, and stretch factors
  // become grow factors; coming back from a flow they start at 0.
  for (int i = 0; i < old->count(); ++i)
    if (QWidget* w = old->itemAt(i)->widget())
      children.emplace_back(w, flow_ ? 0 : layout_->stretch(i));
  // Deleting a layout leaves its widgets with their parent; a widget holds one layout at a time.
  delete old;
  layout_ = nullptr;
  flow_ = nullptr;
  if (wrap) {
    flow_ = new FlowLayout(this);
    for (std::size_t i = 0; i < children.size(); ++i)
      flow_->insert_widget(static_cast<int>(i), children[i].first, children[i].second);
  } else {
    // Left to right is enough here, because set_look asks for wrapping on rows only.
    layout_ = new Layout(QBoxLayout::LeftToRight, this);
    for (auto& [w, grow] : children) layout_->addWidget(w, grow);
  }
  // The parents' layouts cached this box's old minimum size.
  updateGeometry();
}

// Safe to repeat on a live widget. The wrapping switch comes before the box style, which has to
// land on the layout that stays.
void BoxWidget::set_look(const Style& style, const Theme& theme) {
  style_ = style;
  background_ = resolve(style.background, theme);
  border_ = resolve(style.border, theme);
  if (kind_ == Kind::Row) set_wrapping(style.wrap);
  apply_box_style(flow_ ? static_cast<QLayout*>(flow_) : layout_, style);
  if (!style.shadow.color.is_none() && style.shadow.blur > 0) {
    // An effect from an earlier call is reused and only its values change. Installing nothing, as
    // below, makes Qt delete the old one.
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

// Colours and child positions both decide the mask, so it runs from set_look and again after the
// box layout places its children. A visible background needs no mask, since the whole overlay must
// then take clicks.
void BoxWidget::update_mask() {
  if (!overlay_) return;
  if (background_.alpha() > 0) {
    if (!mask().isEmpty()) clearMask();
    return;
  }
  // Tests isHidden rather than isVisible, so children count even while the overlay itself has not
  // been shown yet.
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
  // A pen is centred on its path, so half its width would fall outside. A border of 2 moves the
  // path in by 1 and the stroke covers exactly the outer 2 pixels.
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

// ---- wrapping rows

FlowLayout::~FlowLayout() {
  // The layout owns its items but not the widgets inside them, which stay with their parent.
  for (Item& i : items_) delete i.item;
}

void FlowLayout::addItem(QLayoutItem* item) {
  items_.push_back({item, 0});
  invalidate();
}

// The widget is adopted before its item is made, so it becomes a child of the widget this layout
// serves. A position past the end appends.
void FlowLayout::insert_widget(int at, QWidget* w, int grow) {
  addChildWidget(w);
  at = std::clamp(at, 0, count());
  items_.insert(items_.begin() + at, {new QWidgetItem(w), grow});
  invalidate();
}

void FlowLayout::set_grow(QWidget* w, int grow) {
  for (Item& i : items_)
    if (i.item->widget() == w && i.grow != grow) {
      i.grow = grow;
      invalidate();
    }
}

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)].item : nullptr;
}

// Ownership of the item passes to the caller. Null for a bad index is how Qt's loops over a layout
// find the end.
QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)].item;
  items_.erase(items_.begin() + index);
  invalidate();
  return item;
}

int FlowLayout::heightForWidth(int width) const {
  return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::sizeHint() const {
  // One line when there is room for it.
  int width = 0, height = 0, shown = 0;
  // Hidden children take neither width nor gap. Three of 80, 60 and 40 with a spacing of 8 ask for
  // 180 + 16 = 196, plus margins.
  for (const Item& i : items_) {
    if (i.item->isEmpty()) continue;
    QSize s = i.item->sizeHint().expandedTo(i.item->minimumSize());
    width += s.width();
    height = std::max(height, s.height());
    ++shown;
  }
  const QMargins m = contentsMargins();
  width += std::max(0, shown - 1) * spacing() + m.left() + m.right();
  return {width, height + m.top() + m.bottom()};
}

QSize FlowLayout::minimumSize() const {
  // As narrow as the widest child; as tall as the lines need at that width.
  int width = 0;
  for (const Item& i : items_)
    if (!i.item->isEmpty()) width = std::max(width, i.item->minimumSize().width());
  const QMargins m = contentsMargins();
  width += m.left() + m.right();
  return {width, heightForWidth(width)};
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

// Fills lines greedily from the left and closes one when the next child would overrun. With an
// area 200 wide, a gap of 8 and children of 90, the second ends at 188 and stays, while the third
// would end at 286 and opens a new line. Without `place` no child is touched, which lets the const
// size queries use it.
int FlowLayout::arrange(const QRect& rect, bool place) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  const int gap = std::max(0, spacing());
  struct Placed {
    QLayoutItem* item;
    int grow, width, height;
  };
  std::vector<Placed> line;
  int y = area.top();
  bool any_line = false;
  auto finish_line = [&] {
    if (line.empty()) return;
    // Starting one gap below zero cancels the gap counted after the last child.
    int used = -gap, grows = 0, height = 0;
    for (const Placed& p : line) {
      used += p.width + gap;
      grows += p.grow;
      height = std::max(height, p.height);
    }
    if (place) {
      int extra = std::max(0, area.width() - used), x = area.left();
      for (Placed& p : line) {
        int w = p.width;
        if (grows > 0 && p.grow > 0) {
          // Dividing what is left by the grow factors left loses no pixel to rounding. An extra
          // 100 over factors 1 and 2 gives 33, then 67 * 2 / 2 = 67. What a child's maximum width
          // refuses is not passed on to the others.
          int share = extra * p.grow / grows;
          w = std::min(w + share, p.item->maximumSize().width());
          extra -= share;
          grows -= p.grow;
        }
        // Each child centred on its line.
        int h = std::min(p.height, height);
        p.item->setGeometry(QRect(x, y + (height - h) / 2, w, h));
        x += w + gap;
      }
    }
    y += height + gap;
    any_line = true;
    line.clear();
  };
  int x = area.left();
  for (const Item& i : items_) {
    if (i.item->isEmpty()) continue;
    const QSize min = i.item->minimumSize(), max = i.item->maximumSize();
    // The preferred width, cut to the area but never below the minimum: a wish of 300 in an area
    // of 200 gives 200, or 250 if that is the minimum. The inner max keeps the clamp's bounds
    // ordered.
    const int width = std::clamp(i.item->sizeHint().width(), min.width(),
                                 std::max(min.width(), std::min(max.width(), area.width())));
    // A child too wide for any line still gets one, because an empty line is never closed.
    if (!line.empty() && x + width > area.left() + area.width()) {
      finish_line();
      x = area.left();
    }
    const int height = i.item->hasHeightForWidth()
                           ? i.item->heightForWidth(width)
                           : std::max(i.item->sizeHint().height(), min.height());
    line.push_back({i.item, i.grow, width, height});
    x += width + gap;
  }
  finish_line();
  const QMargins m = contentsMargins();
  // The last line left a gap after it. Two lines of 20 with a gap of 8 move y by 56, and 48 is
  // returned, plus margins.
  return (any_line ? y - gap - area.top() : 0) + m.top() + m.bottom();
}

ScrollWidget::ScrollWidget(QWidget* parent)
    : QScrollArea(parent), content_(new BoxWidget(Kind::Column, nullptr)) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidget(content_);
  viewport()->setAutoFillBackground(false);
  // Must follow setWidget, which turns the content's background filling on.
  content_->setAutoFillBackground(false);
  setAutoFillBackground(false);
}

// Qt caps a scroll area's wish at 24 lines; one given a maximum height (a tree list as high as
// its rows) asks for its whole content up to that height instead.
QSize ScrollWidget::sizeHint() const {
  const QSize capped = QScrollArea::sizeHint();
  if (maximumHeight() >= QWIDGETSIZE_MAX) return capped;
  // With a maximum of 300, content 180 high asks for 180 and content 900 high asks for 300.
  const int frame = 2 * frameWidth();
  return {capped.width(), std::min(content_->sizeHint().height() + frame, maximumHeight())};
}

}  // namespace tovarn::ui::qt
