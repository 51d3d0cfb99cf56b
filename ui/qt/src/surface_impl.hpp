/*
 * Ties one window's Qt widgets to its WindowState and carries user input back to the owner.
 * Widgets that hold a pointer to this object record an event through state() and then call
 * input_arrived(), which runs the owner's callback. widget() and id_of() translate between ids and
 * widgets in the two directions. The callbacks are plain public members, and the small wrappers
 * around them tolerate one that was not set.
 */
#pragma once

#include <QAction>
#include <QHash>
#include <QKeyEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "boxes.hpp"
#include "graph_canvas.hpp"
#include "sink.hpp"
#include "tovarn/ui/qt/surface.hpp"

namespace tovarn::ui::qt {

class WindowWidget;

class SurfaceImpl : public QObject, public InputSink {
 public:
  explicit SurfaceImpl(const WindowOptions& options);
  ~SurfaceImpl() override;

  // ---- InputSink: the widgets' reports
  void click(WidgetId id, std::uint8_t button, Modifiers mods, float x, float y) override;
  void text(WidgetId id, std::string_view text, Caret caret) override;
  void secret_text(WidgetId id, base::SecretString text, Caret caret) override;
  void caret(WidgetId id, Caret caret) override;
  void toggle(WidgetId id, bool on) override;
  void choose(WidgetId id, std::uint32_t entry) override;
  void list_open(WidgetId id, bool open) override;
  void value(WidgetId id, double value) override;
  void dismiss(WidgetId id) override;
  void link(WidgetId id, std::string_view destination) override;
  void task(WidgetId id, std::uint32_t offset) override;

  WindowState& state() { return state_; }
  // Call this after the event is in state(), since the callback may read it at once. Without a
  // callback the event simply stays recorded.
  void input_arrived() {
    if (on_input) on_input();
  }
  void reconcile();
  QWidget* top() const;
  // With no on_close set the answer is false.
  bool close_requested() { return on_close ? on_close() : false; }
  void shown() {
    if (on_shown) on_shown();
  }
  void place_overlays();

  SurfaceStats stats;
  std::function<void()> on_input;
  std::function<bool()> on_close;
  std::function<void()> on_shown;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Element {
    // Becomes null by itself when Qt deletes the widget, for instance along with its parent, so
    // test it before use.
    QPointer<QWidget> widget;
    Kind kind = Kind::Column;
    std::uint32_t generation = 0;
  };
  struct BoundSet {
    std::uint64_t revision = 0;
    std::vector<QAction*> actions;
  };

  QWidget* widget(WidgetId id) const;
  WidgetId id_of(QWidget* w) const;
  std::optional<std::pair<WidgetId, Chord>> bound_keys(QWidget* w, QKeyEvent* k) const;
  QBoxLayout* child_layout(const Element& e) const;
  QWidget* child_parent(const Element& e) const;
  QWidget* create(const Node& n, QWidget* parent);
  void apply(QWidget* w, const Node& n, bool fresh, const Frame& f);
  void relayout(const Frame& f, std::uint32_t index);
  void relayout_flow(const Frame& f, const Node& p, FlowLayout* flow);
  void remove_freed(const Frame& f);
  void bind_actions(const Frame& f);
  void open_menus(const std::vector<std::uint32_t>& menus, const Frame& f);
  // A press on a draggable widget moved far enough starts a drag; drop targets take it.
  bool drag_event(QWidget* w, QEvent* event);

  // The dynamic property that marks a draggable widget.
  static constexpr const char* kDraggable = "tovarnDraggable";

  WindowState state_;
  WindowWidget* top_;
  BoxWidget* root_;
  std::vector<Element> elements_;
  // The keys are raw pointers and do not clear themselves: an entry has to go when its widget
  // does, or a new widget at the same address would inherit the old id.
  QHash<QWidget*, WidgetId> ids_;
  std::unordered_map<std::uint32_t, BoundSet> bound_;
  std::uint64_t theme_generation_ = 0;
  std::unordered_set<std::string> reported_;
  WidgetId drag_from_{};  // pressed, not yet dragged
  bool active_ = false;   // the window is the active one, as last told
  QPoint drag_at_{};
  // Guarded pointers, because a canvas can be destroyed through its parent while it is still
  // listed here.
  std::vector<QPointer<GraphCanvas>> graphs_;
};

}  // namespace tovarn::ui::qt
