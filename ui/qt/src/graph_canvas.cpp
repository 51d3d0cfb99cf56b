/*
 * Draws a graph of dots and lines, moves it as its layout settles, and reports what the user does
 * to it. sync fetches the layout from the window's state and starts the timer, whose ticks step
 * the layout until it stops moving. Painting and hit testing share one transform, made of scale_
 * and pan_ around the widget's centre. shown_ lists the visible nodes' indexes, and its order also
 * serves the arrow keys and the accessible children. While auto_fit_ is on, the view follows the
 * graph; zooming, panning or dragging a dot turns it off, and Home turns it back on.
 */
#include "graph_canvas.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "paint.hpp"
#include "surface_impl.hpp"

namespace tovarn::ui::qt {

namespace {

// Pixels per model unit. These limits bind zooming by hand, while fit() stops at 1.6 so that a
// tiny graph is not blown up.
constexpr double kMinScale = 0.05, kMaxScale = 4;
constexpr double kFitMargin = 36;
constexpr auto kStepEvery = std::chrono::milliseconds(16);
// Checked after each step, so a single slow step can still run past it.
constexpr auto kStepBudget = std::chrono::milliseconds(8);

QColor qcolor(Color c, float opacity = 1) {
  return QColor::fromRgbF(c.r, c.g, c.b, c.a * opacity);
}

// The canvas's colour for a group index: the theme's accent and state colours, then the same
// turned round the colour wheel for groups past them.
QColor group_color(const Theme& theme, std::uint32_t index) {
  static constexpr Role kBase[] = {Role::Accent, Role::Success, Role::Warning, Role::Error};
  const QColor base = qcolor(theme.color(kBase[index % 4]));
  // Index 5 gives base colour 1 (Success) and turn 1, so Success with its hue moved on by 0.37.
  const std::uint32_t turn = index / 4;
  if (turn == 0) return base;
  float h = 0, s = 0, l = 0, a = 0;
  base.getHslF(&h, &s, &l, &a);
  // Qt reports hue -1 for greys, hence the floor at 0. fmod wraps the circle: 0.8 + 0.37 becomes
  // 0.17.
  h = std::fmod(std::max(h, 0.0f) + 0.37f * static_cast<float>(turn), 1.0f);
  return QColor::fromHslF(h, s, l, a);
}

}  // namespace

// ---- assistive technology: the canvas is a list of its shown dots

class GraphDotAccessible : public QAccessibleInterface {
 public:
  GraphDotAccessible(GraphCanvas* canvas, std::size_t place) : canvas_(canvas), place_(place) {}
  bool isValid() const override {
    // Assistive technology may keep an interface after the graph changed or the canvas died. The
    // QPointer turns null in the second case, and the place is checked against the present list.
    return canvas_ && canvas_->layout() && place_ < canvas_->shown().size();
  }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return canvas_ ? canvas_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override {
    return canvas_ ? QAccessible::queryAccessibleInterface(canvas_.data()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    // place_ is a position in shown(), not a node index; the layout and model need the index
    // stored there.
    const std::size_t i = canvas_->shown()[place_];
    if (t == QAccessible::Name)
      return QString::fromStdString(canvas_->layout()->model().nodes()[i].label);
    if (t == QAccessible::Description)
      return QString::fromStdString(describe_graph_node(*canvas_->layout(), i));
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const std::size_t i = canvas_->shown()[place_];
    const QPointF c = canvas_->to_screen(canvas_->layout()->at(i));
    const int r = static_cast<int>(canvas_->layout()->radius(i));
    return {canvas_->mapToGlobal(c.toPoint() - QPoint(r, r)), QSize(2 * r, 2 * r)};
  }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.focusable = true;
    s.selectable = true;
    if (isValid() && canvas_->layout()->focused_dot() == canvas_->shown()[place_]) {
      s.selected = true;
      s.focused = canvas_->hasFocus();
    }
    return s;
  }
  std::size_t place() const { return place_; }

 private:
  QPointer<GraphCanvas> canvas_;
  std::size_t place_;
};

// Presents the canvas as a list whose children are made on demand and cached by id in the canvas,
// so asking twice for a dot returns the same interface.
class GraphAccessible : public QAccessibleWidget {
 public:
  explicit GraphAccessible(GraphCanvas* canvas) : QAccessibleWidget(canvas, QAccessible::List) {}
  GraphCanvas* canvas() const { return static_cast<GraphCanvas*>(widget()); }
  int childCount() const override { return static_cast<int>(canvas()->shown().size()); }
  QAccessibleInterface* child(int index) const override {
    GraphCanvas* c = canvas();
    if (index < 0 || static_cast<std::size_t>(index) >= c->shown().size()) return nullptr;
    auto& ids = c->accessible_children_;
    if (ids.size() < c->shown().size()) ids.resize(c->shown().size(), 0);
    unsigned& id = ids[static_cast<std::size_t>(index)];
    // Id 0 means not made yet. Registering hands the new object to Qt, which deletes it when
    // forget_accessible_children gives the id back.
    if (id == 0)
      id = QAccessible::registerAccessibleInterface(
          new GraphDotAccessible(c, static_cast<std::size_t>(index)));
    return QAccessible::accessibleInterface(id);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (auto* dot = dynamic_cast<const GraphDotAccessible*>(child))
      return static_cast<int>(dot->place());
    return -1;
  }
  QAccessibleInterface* focusChild() const override {
    const GraphLayout* l = canvas()->layout();
    // The layout remembers a node index, which has to be looked up in shown() to become a child
    // position. A focused dot that is not shown gives no focus child.
    if (!l || !l->focused_dot()) return nullptr;
    const auto& shown = canvas()->shown();
    auto it = std::find(shown.begin(), shown.end(), *l->focused_dot());
    return it == shown.end() ? nullptr : child(static_cast<int>(it - shown.begin()));
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && canvas()->layout())
      return QString::fromStdString(canvas()->layout()->model().label());
    return QAccessibleWidget::text(t);
  }
};

namespace {

QAccessibleInterface* graph_accessible_factory(const QString&, QObject* object) {
  // Returning null for other objects lets Qt go on to its remaining factories.
  if (auto* canvas = dynamic_cast<GraphCanvas*>(object)) return new GraphAccessible(canvas);
  return nullptr;
}

}  // namespace

// ---- the widget

GraphCanvas::GraphCanvas(SurfaceImpl* surface, QWidget* parent)
    : QWidget(parent), surface_(surface) {
  // A static initialiser runs once, so several canvases do not install the factory again.
  static const bool factory = [] {
    QAccessible::installFactory(graph_accessible_factory);
    return true;
  }();
  (void)factory;
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, Qt sends move events only while a button is down, and hovering would go
  // unnoticed.
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setMinimumSize(0, 0);
  timer_.setInterval(kStepEvery);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

GraphCanvas::~GraphCanvas() {
  forget_accessible_children();
}

void GraphCanvas::forget_accessible_children() {
  for (unsigned id : accessible_children_)
    if (id != 0) QAccessible::deleteAccessibleInterface(id);
  accessible_children_.clear();
}

void GraphCanvas::sync(WindowState& state, const Theme& theme) {
  theme_ = theme;
  std::shared_ptr<GraphLayout> layout = state.graph_layout(id_);
  if (!layout) return;
  // The same layout object can be given a new model, so both are compared. Either change makes the
  // stored indexes meaningless.
  if (layout != layout_ || layout->shared_model() != model_) {
    layout_ = std::move(layout);
    model_ = layout_->shared_model();
    // Must go with the old shown_, because each child is tied to a place in that list.
    forget_accessible_children();
    shown_.clear();
    for (std::size_t i = 0; i < layout_->size(); ++i)
      if (layout_->shown(i)) shown_.push_back(i);
    if (hovered_ && *hovered_ >= layout_->size()) hovered_.reset();
    // The pressed index may now name a different node, so the press is forgotten rather than
    // dragging the wrong dot.
    pressed_dot_.reset();
    setAccessibleName(QString::fromStdString(model_->label()));
  }
  if (!layout_->laid_out()) layout_->lay_out();
  // Comes after shown_ is rebuilt, since announce looks the dot up there and drops it when it is
  // missing.
  if (auto dot = layout_->take_announcement()) announce(*dot);
  // tick stops the timer once nothing moves, so a layout that is unsettled or held has to start it
  // again here.
  if ((!layout_->settled() || layout_->held()) && !timer_.isActive()) timer_.start();
  if (auto_fit_) fit();
  update();
}

QPointF GraphCanvas::to_screen(GraphPoint p) const {
  // The model's origin lies at the widget's centre plus pan_. In a 400 x 300 widget with scale 2
  // and no pan, (10, -5) lands on (220, 140).
  return QPointF(width() / 2.0, height() / 2.0) + pan_ + QPointF(p.x, p.y) * scale_;
}

GraphPoint GraphCanvas::to_model(QPointF p) const {
  // Exact inverse of to_screen; change the two together or clicks will miss the dots that are
  // drawn.
  const QPointF m = (p - QPointF(width() / 2.0, height() / 2.0) - pan_) / scale_;
  return {static_cast<float>(m.x()), static_cast<float>(m.y())};
}

void GraphCanvas::fit() {
  if (!layout_ || width() <= 0 || height() <= 0) return;
  const auto b = layout_->bounds();
  if (!b) return;
  // At least one unit each way, so a single dot or a straight row does not divide by zero.
  const double w = std::max((*b)[2] - (*b)[0], 1.0f), h = std::max((*b)[3] - (*b)[1], 1.0f);
  const double room_w = std::max(width() - 2 * kFitMargin, 1.0);
  const double room_h = std::max(height() - 2 * kFitMargin, 1.0);
  // The tighter direction decides: bounds of 800 x 200 in a 472 x 272 widget leave 400 x 200 of
  // room, ratios 0.5 and 1, so the scale is 0.5.
  scale_ = std::clamp(std::min(room_w / w, room_h / h), kMinScale, 1.6);
  const double cx = ((*b)[0] + (*b)[2]) / 2.0, cy = ((*b)[1] + (*b)[3]) / 2.0;
  // Moves the middle of the bounds onto the widget's centre.
  pan_ = -QPointF(cx, cy) * scale_;
}

void GraphCanvas::tick() {
  if (!layout_) {
    timer_.stop();
    return;
  }
  // As many steps as fit the budget, at least one: small graphs settle quickly, large ones
  // still leave the window's thread most of every interval.
  const auto start = std::chrono::steady_clock::now();
  bool moving = true;
  for (int n = 0; n < 4 && moving; ++n) {
    moving = layout_->step();
    if (std::chrono::steady_clock::now() - start > kStepBudget) break;
  }
  if (!moving) timer_.stop();
  if (auto_fit_) fit();
  update();
}

void GraphCanvas::report(EventKind kind, std::size_t node, std::uint8_t detail) {
  // Indexes are checked here, and the event carries the node's id from the model, which does not
  // depend on its place in the layout.
  if (!layout_ || node >= layout_->size()) return;
  WindowState& s = surface_->state();
  s.note_input(BootClock::now());
  s.user_graph(id_, kind, layout_->model().nodes()[node].id, detail);
  surface_->input_arrived();
}

void GraphCanvas::announce(std::size_t node) {
  auto it = std::find(shown_.begin(), shown_.end(), node);
  if (it == shown_.end()) return;
  QAccessibleEvent ev(this, QAccessible::Focus);
  // The child number is the place in shown_, matching what GraphAccessible::child expects.
  ev.setChild(static_cast<int>(it - shown_.begin()));
  QAccessible::updateAccessibility(&ev);
  update();
}

void GraphCanvas::move_focus(std::size_t node) {
  if (!layout_ || layout_->focused_dot() == node) return;
  // Set before announcing, because the accessible objects read the focused dot from the layout
  // when they are queried.
  layout_->set_focused_dot(node);
  announce(node);
  report(EventKind::GraphFocusMoved, node);
}

void GraphCanvas::zoom_at(QPointF at, double factor) {
  const GraphPoint under = to_model(at);
  scale_ = std::clamp(scale_ * factor, kMinScale, kMaxScale);
  // Keep the point under the pointer where it is.
  pan_ = at - QPointF(width() / 2.0, height() / 2.0) - QPointF(under.x, under.y) * scale_;
  auto_fit_ = false;
  update();
}

void GraphCanvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor background = qcolor(theme_.color(Role::Inset));
  p.fillRect(rect(), background);
  if (!layout_) return;
  const GraphLayout& l = *layout_;
  const GraphModel& m = l.model();
  const QColor line = qcolor(theme_.color(Role::Muted));
  const double arrow = std::clamp(7 * scale_, 4.0, 9.0);

  for (const GraphLine& ln : l.lines()) {
    if (!l.shown(ln.a) || !l.shown(ln.b)) continue;
    const QPointF a = to_screen(l.at(ln.a)), b = to_screen(l.at(ln.b));
    const QPointF d = b - a;
    const double len = std::hypot(d.x(), d.y());
    // Dots at almost the same spot have no usable direction, and dividing by len would fail at
    // zero.
    if (len < 1) continue;
    const QPointF u = d / len;
    const bool faint = m.dimmed(ln.a) || m.dimmed(ln.b);
    QColor c = line;
    c.setAlphaF(faint ? 0.15f : 0.6f);
    p.setPen(QPen(c, 1.3));
    p.setBrush(Qt::NoBrush);
    const double ra = l.radius(ln.a) * scale_ + 1, rb = l.radius(ln.b) * scale_ + 1;
    // Lines run from rim to rim, so where the two dots touch or overlap there is nothing left to
    // draw.
    if (len <= ra + rb) continue;
    p.drawLine(a + u * ra, b - u * rb);
    // A direction present is an arrowhead at the rim of the dot it points to.
    auto head = [&](QPointF tip, QPointF dir) {
      // The unit direction turned by a right angle; it spreads the arrowhead's base to both sides,
      // making it as wide as it is long.
      const QPointF n(-dir.y(), dir.x());
      QPainterPath path(tip);
      path.lineTo(tip - dir * arrow + n * arrow * 0.5);
      path.lineTo(tip - dir * arrow - n * arrow * 0.5);
      path.closeSubpath();
      p.fillPath(path, c);
    };
    if (ln.a_to_b) head(b - u * rb, u);
    if (ln.b_to_a) head(a + u * ra, -u);
  }

  QFont label_font = font();
  label_font.setPixelSize(std::max(9, static_cast<int>(theme_.font_size * 0.85f)));
  p.setFont(label_font);
  const QFontMetricsF fm(label_font);
  const QColor text = qcolor(theme_.color(Role::Text));
  const QColor ring = qcolor(theme_.color(Role::Surface));
  // Below this scale names would crowd each other, so just the hovered and the focused dot keep
  // theirs.
  const bool labels = scale_ >= 0.45;
  for (std::size_t i : shown_) {
    const QPointF c = to_screen(l.at(i));
    const double r = l.radius(i) * scale_;
    const bool dim = m.dimmed(i);
    const GraphNode& node = m.nodes()[i];
    QColor fill = node.group ? group_color(theme_, *node.group) : qcolor(theme_.color(Role::Muted));
    QColor edge = ring;
    if (dim) {
      fill.setAlphaF(0.2f);
      edge.setAlphaF(0.4f);
    }
    p.setPen(QPen(edge, 1.5));
    p.setBrush(fill);
    p.drawEllipse(c, r, r);
    if (l.focused_dot() == i) {
      p.setBrush(Qt::NoBrush);
      // The focused dot keeps a thinner ring when the canvas itself lacks keyboard focus, so the
      // user can see where the arrow keys will resume.
      p.setPen(QPen(qcolor(theme_.color(Role::Accent)), hasFocus() ? 2.5 : 1.5));
      p.drawEllipse(c, r + 4, r + 4);
    } else if (hovered_ == i) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(qcolor(theme_.color(Role::Muted)), 1.5));
      p.drawEllipse(c, r + 3, r + 3);
    }
  }
  // Labels over every dot, so no dot hides another's name.
  for (std::size_t i : shown_) {
    if (labels || hovered_ == i || l.focused_dot() == i) {
      const QPointF c = to_screen(l.at(i));
      const double r = l.radius(i) * scale_;
      const bool dim = m.dimmed(i);
      const GraphNode& node = m.nodes()[i];
      const QString name = fm.elidedText(QString::fromStdString(node.label), Qt::ElideRight, 160);
      QColor tc = text;
      if (dim) tc.setAlphaF(0.3f);
      const double w = fm.horizontalAdvance(name);
      // A halo in the canvas's colour keeps a label readable where lines cross it.
      QPainterPath glyphs;
      // addText places the baseline, so adding the ascent puts the top of the letters 4 pixels
      // below the dot's rim.
      glyphs.addText(QPointF(c.x() - w / 2, c.y() + r + 4 + fm.ascent()), label_font, name);
      QColor halo = background;
      if (dim) halo.setAlphaF(0.5f);
      // Stroked before the fill: the stroke also covers the inside edge of the letters, which the
      // fill then paints over.
      p.strokePath(glyphs, QPen(halo, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.fillPath(glyphs, tc);
    }
  }

  // The legend: each group's colour and name, in the model's order.
  if (!m.groups().empty()) {
    QFont legend_font = font();
    legend_font.setPixelSize(static_cast<int>(theme_.font_size));
    const QFontMetricsF lm(legend_font);
    double width = 0;
    for (const GraphGroup& g : m.groups())
      width = std::max(width, lm.horizontalAdvance(QString::fromStdString(g.name)));
    const double row = std::ceil(lm.height() + 6), pad = 10, dot = 10;
    // Capped to leave 12 pixels on either side of the widget; longer names are elided below. The
    // final 6 takes off the gap that row adds after the last entry.
    const QRectF box(12, 12, std::min(pad * 2 + dot + 8 + width, this->width() - 24.0),
                     pad * 2 + row * static_cast<double>(m.groups().size()) - 6);
    p.setPen(QPen(qcolor(theme_.color(Role::Border)), 1));
    p.setBrush(qcolor(theme_.color(Role::Surface), 0.92f));
    p.drawRoundedRect(box, theme_.radius, theme_.radius);
    p.setFont(legend_font);
    double y = box.top() + pad;
    for (const GraphGroup& g : m.groups()) {
      p.setPen(Qt::NoPen);
      p.setBrush(group_color(theme_, g.index));
      p.drawEllipse(QPointF(box.left() + pad + dot / 2, y + lm.height() / 2), dot / 2, dot / 2);
      p.setPen(text);
      const QString name = lm.elidedText(QString::fromStdString(g.name), Qt::ElideRight,
                                         box.width() - 2 * pad - dot - 8);
      p.drawText(QPointF(box.left() + pad + dot + 8, y + lm.ascent()), name);
      y += row;
    }
  }
}

void GraphCanvas::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  if (!layout_ || e->button() != Qt::LeftButton) return;
  press_at_ = e->position();
  dragged_ = false;
  // Dividing by the scale turns 3 screen pixels into model units: at scale 0.5 that is 6 units, so
  // the reach feels the same at any zoom.
  pressed_dot_ = layout_->hit(to_model(e->position()), static_cast<float>(3 / scale_));
  panning_ = !pressed_dot_;
  if (pressed_dot_) move_focus(*pressed_dot_);
}

void GraphCanvas::mouseMoveEvent(QMouseEvent* e) {
  if (!layout_) return;
  const QPointF at = e->position();
  if (e->buttons() & Qt::LeftButton) {
    const QPointF d = at - press_at_;
    // Movement under 3 pixels still counts as a click. Once dragged_ is set the test is skipped,
    // so a drag can return to its starting point.
    if (!dragged_ && std::hypot(d.x(), d.y()) < 3) return;
    if (pressed_dot_) {
      dragged_ = true;
      auto_fit_ = false;
      layout_->hold(*pressed_dot_, to_model(at));
      // The layout may have settled and stopped the timer; the other dots can react to the held
      // one only while it steps.
      if (!timer_.isActive()) timer_.start();
    } else if (panning_) {
      dragged_ = true;
      auto_fit_ = false;
      pan_ += d;
      // Each move pans by the distance since the last one, so the reference point has to advance
      // with it.
      press_at_ = at;
    }
    update();
    return;
  }
  const auto over = layout_->hit(to_model(at), static_cast<float>(3 / scale_));
  if (over != hovered_) {
    // The old dot is reported as left (0) before the new one as entered (1), so two dots are not
    // hovered at once.
    if (hovered_) report(EventKind::GraphHovered, *hovered_, 0);
    hovered_ = over;
    if (over) report(EventKind::GraphHovered, *over, 1);
    update();
  }
}

void GraphCanvas::mouseReleaseEvent(QMouseEvent* e) {
  if (!layout_ || e->button() != Qt::LeftButton) return;
  // A press without a drag held nothing in the layout, so there is nothing to release; its focus
  // change was already reported on the press.
  if (pressed_dot_ && dragged_) {
    layout_->release();
    report(EventKind::GraphDragEnded, *pressed_dot_);
  }
  pressed_dot_.reset();
  panning_ = false;
  dragged_ = false;
}

void GraphCanvas::mouseDoubleClickEvent(QMouseEvent* e) {
  if (!layout_ || e->button() != Qt::LeftButton) return;
  if (auto dot = layout_->hit(to_model(e->position()), static_cast<float>(3 / scale_)))
    report(EventKind::GraphActivated, *dot);
}

void GraphCanvas::wheelEvent(QWheelEvent* e) {
  // Qt gives 120 for one notch of a common wheel. Two notches make 1.15 squared, about 1.32, and
  // smooth devices send fractions of a step.
  const double steps = e->angleDelta().y() / 120.0;
  if (steps == 0) return;
  zoom_at(e->position(), std::pow(1.15, steps));
  e->accept();
}

void GraphCanvas::keyPressEvent(QKeyEvent* e) {
  // Keypad keys carry their own modifier, which is let through; chords with Ctrl, Alt or Shift go
  // to the base class.
  if (!layout_ || e->modifiers() & ~Qt::KeypadModifier) {
    QWidget::keyPressEvent(e);
    return;
  }
  const auto focused = layout_->focused_dot();
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (focused) report(EventKind::GraphActivated, *focused);
      return;
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Up: {
      // Also protects the modulo below from a size of zero.
      if (shown_.empty()) return;
      const bool forward = e->key() == Qt::Key_Right || e->key() == Qt::Key_Down;
      auto it = focused ? std::find(shown_.begin(), shown_.end(), *focused) : shown_.end();
      std::size_t place = 0;
      if (it != shown_.end()) {
        const auto at = static_cast<std::size_t>(it - shown_.begin());
        // Wraps at both ends. Adding the size before subtracting keeps the unsigned value from
        // going below zero: with 5 dots, back from 0 gives (0 + 5 - 1) % 5 = 4.
        place = forward ? (at + 1) % shown_.size() : (at + shown_.size() - 1) % shown_.size();
      } else if (!forward) {
        // With no focused dot in the list, going back starts at the last dot and going forward at
        // the first.
        place = shown_.size() - 1;
      }
      move_focus(shown_[place]);
      return;
    }
    case Qt::Key_Home:
      auto_fit_ = true;
      fit();
      update();
      return;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      zoom_at(QPointF(width() / 2.0, height() / 2.0), 1.25);
      return;
    case Qt::Key_Minus:
      zoom_at(QPointF(width() / 2.0, height() / 2.0), 1 / 1.25);
      return;
    default:
      QWidget::keyPressEvent(e);
  }
}

void GraphCanvas::leaveEvent(QEvent* e) {
  QWidget::leaveEvent(e);
  if (hovered_) {
    // No move event arrives once the pointer is outside, so the end of the hover has to be
    // reported here.
    report(EventKind::GraphHovered, *hovered_, 0);
    hovered_.reset();
    update();
  }
}

void GraphCanvas::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  // The focus ring's width depends on hasFocus(), so gaining or losing focus needs a repaint.
  update();
}

void GraphCanvas::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  update();
}

void GraphCanvas::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // A view the user has placed keeps its scale and pan; its centre still follows the widget's, as
  // to_screen measures from there.
  if (auto_fit_) fit();
}

}  // namespace tovarn::ui::qt
