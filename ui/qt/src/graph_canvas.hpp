#pragma once
// The graph canvas: draws a GraphLayout kept in the window state, runs its simulation in timed
// steps while it moves, and turns the pointer and keys into dots dragged, a view panned, zoomed
// and fitted, and the canvas's reports.

#include <QPointF>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "tovarn/ui/graph.hpp"
#include "tovarn/ui/window_state.hpp"

namespace tovarn::ui::qt {

class SurfaceImpl;

class GraphCanvas : public QWidget {
 public:
  GraphCanvas(SurfaceImpl* surface, QWidget* parent);
  ~GraphCanvas() override;
  void set_id(WidgetId id) { id_ = id; }
  WidgetId id() const { return id_; }
  // After every frame: takes the layout the window state holds for this canvas, announces a
  // dot selected by the program, and starts the simulation when it has to move.
  void sync(WindowState& state, const Theme& theme);

  const GraphLayout* layout() const { return layout_.get(); }
  // The dots the canvas shows, in node order (assistive technology lists them).
  const std::vector<std::size_t>& shown() const { return shown_; }
  QPointF to_screen(GraphPoint p) const;
  GraphPoint to_model(QPointF p) const;
  // Scales and centres the view on the shown dots.
  void fit();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void tick();
  void report(EventKind kind, std::size_t node, std::uint8_t detail = 0);
  void move_focus(std::size_t node);
  void announce(std::size_t node);
  void zoom_at(QPointF at, double factor);
  void forget_accessible_children();

  SurfaceImpl* surface_;
  WidgetId id_{};
  std::shared_ptr<GraphLayout> layout_;
  std::shared_ptr<const GraphModel> model_;
  std::vector<std::size_t> shown_;
  Theme theme_{};
  QTimer timer_;
  double scale_ = 1;
  QPointF pan_{};
  bool auto_fit_ = true;  // until the user moves the view or a dot, the view follows the layout
  std::optional<std::size_t> hovered_, pressed_dot_;
  bool panning_ = false, dragged_ = false;
  QPointF press_at_{};

  friend class GraphAccessible;
  friend class GraphDotAccessible;
  std::vector<unsigned> accessible_children_;  // registered ids, by place in shown_; 0: none yet
};

}  // namespace tovarn::ui::qt
