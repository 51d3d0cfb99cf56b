#pragma once
// Runs a view and its update without a display: builds frames, finds widgets by key or text,
// reads what they show, and plays the user's input back as the next frame's events. A frame
// whose build has a fault (two widgets with one id) fails the running test, naming both places.
// For a whole app with several windows, a clock and wake-ups, see loop.hpp.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/frame.hpp"
#include "tovarn/ui/graph.hpp"
#include "tovarn/ui/window_state.hpp"

namespace tovarn::ui::testing {

// A widget of the driver's last frame.
class Widget {
 public:
  Widget() = default;
  Widget(const WindowState* state, WidgetId id) : state_(state), id_(id) {}

  explicit operator bool() const { return state_ && state_->exists(id_); }
  [[nodiscard]] WidgetId id() const { return id_; }
  [[nodiscard]] const Node* node() const;
  [[nodiscard]] Kind kind() const;
  // A text's or button's label, a field's text (empty for secret fields).
  [[nodiscard]] std::string_view text() const;
  [[nodiscard]] std::string_view placeholder() const;
  [[nodiscard]] std::string_view tooltip() const;
  [[nodiscard]] bool enabled() const;
  // The theme role a text is drawn in, or an icon tinted with; none for a fixed colour.
  [[nodiscard]] std::optional<Role> color_role() const;
  [[nodiscard]] bool masked() const;
  [[nodiscard]] bool secret() const;
  [[nodiscard]] bool chosen() const;       // buttons: drawn as the chosen one
  [[nodiscard]] bool draggable() const;    // buttons the user may drag
  [[nodiscard]] bool drop_target() const;  // takes draggable widgets dropped on it
  [[nodiscard]] bool on() const;           // check boxes and switches
  [[nodiscard]] int chosen_index() const;  // dropdowns and segmented controls
  [[nodiscard]] double value() const;      // sliders and number fields
  [[nodiscard]] ButtonLook look() const;
  // A graph canvas's model: its lists, groups, dim marks and option; none for other widgets.
  [[nodiscard]] const GraphModel* graph_model() const;
  [[nodiscard]] const TextStyle* text_style() const;
  [[nodiscard]] const Style& style() const;
  [[nodiscard]] Widget parent() const;
  [[nodiscard]] std::vector<Widget> children() const;
  // The first widget of that kind below this one (in build order), or an empty handle.
  [[nodiscard]] Widget descendant(Kind kind) const;
  // Where it sits in the tree, for messages.
  [[nodiscard]] std::string path() const;

 private:
  const WindowState* state_ = nullptr;
  WidgetId id_{};
};

// One window's widgets as its last frame left them, and the user's input into it. Input is kept
// in the window state as a backend would keep it, and reaches the update with the next frame. A
// Driver is one of these that builds its own frames; the headless app loop (loop.hpp) keeps one
// per window and runs the frames itself.
class WindowDriver {
 public:
  // `clock` gives the time input is noted at; `input` is told when a call queued an event (the
  // loop then gives the window a frame).
  WindowDriver(Theme theme, std::function<Instant()> clock, std::function<void()> input = {});
  WindowDriver(const WindowDriver&) = delete;
  WindowDriver& operator=(const WindowDriver&) = delete;

  [[nodiscard]] WindowState& state() { return state_; }
  [[nodiscard]] const WindowState& state() const { return state_; }
  [[nodiscard]] const Frame& tree() const { return state_.frame(); }
  // Events waiting for the next frame.
  [[nodiscard]] std::vector<Event> pending() const;

  // The first widget with that key (a failure when there is none).
  Widget find(const Key& key) const;
  Widget try_find(const Key& key) const;
  std::vector<Widget> find_all(const Key& key) const;
  // The first widget whose label or text is exactly `text`.
  Widget find_text(std::string_view text) const;
  Widget try_find_text(std::string_view text) const;
  std::vector<Widget> all(Kind kind) const;
  // The text field at or below the widget keyed `key` (composite fields key their outer row).
  Widget field(const Key& key) const;
  Widget focused() const { return {&state_, state_.focused()}; }

  // ---- input, reaching the update with the next frame
  // A primary click lands on the nearest clickable widget at or above `w`, as a pointer would.
  void click(const Widget& w, Modifiers mods = Modifiers::None, std::uint8_t button = 0);
  void right_click(const Widget& w);
  // Focuses the field and types the text at its caret, one change per character.
  void type(const Widget& field, std::string_view text);
  void set_caret(const Widget& field, std::uint32_t position,
                 std::optional<std::uint32_t> anchor = {});
  // A key chord on the focused widget: an installed action's shortcut invokes the action
  // (unless a field takes the chord for editing); otherwise the widget gets the key.
  void press(std::string_view chord);
  void press(Chord chord);
  // A link shown by a Markdown preview clicked, or one in a Markdown editor Ctrl+clicked; a
  // failure when the view shows no link to `destination`.
  void activate_link(const Widget& view, std::string_view destination);
  // The task box `index` (in the order of the text) of a Markdown preview clicked.
  void click_task(const Widget& preview, std::size_t index);
  void toggle(const Widget& w);
  void choose(const Widget& w, std::uint32_t entry);
  // Opens or closes a dropdown's list, as the user does before and after choosing.
  void open_list(const Widget& w, bool open = true);
  void slide(const Widget& w, double value);
  // A number entered into a number field, as typed: the app sees it before any limiting.
  void enter_number(const Widget& w, double value);
  void dismiss(const Widget& w);
  // Drags the nearest draggable widget at or above `dragged` onto the nearest drop target at or
  // above `target`, as a pointer would; nothing (and a failure) when either is missing.
  void drop(const Widget& target, const Widget& dragged);
  // A double click on the shown dot `node` of a graph canvas (a failure when there is none).
  void activate_dot(const Widget& canvas, const GraphNodeId& node);
  void focus(const Widget& w);
  // The window becomes the active one, or another window takes that from it.
  void window_focus(bool active);

  // What a backend does after each frame: fails the running test on the faults of the build
  // (naming both places), moves the focus where the view asked (caret at the end), and takes the
  // texts set from code, which have no real widget to reach.
  void after_frame();

 private:
  class Arrival;
  void require(const Widget& w, std::string_view what) const;
  void edit(WidgetId field, std::string_view insert, int erase_before);

  WindowState state_;
  std::function<Instant()> clock_;
  std::function<void()> input_;
};

// Runs one view and its update without a display, a frame whenever the test asks.
class Driver : public WindowDriver {
 public:
  using View = FrameView;
  using Update = FrameUpdate;

  explicit Driver(View view, Update update = {}, Theme theme = Theme::light());

  // One frame (run_frame: the update with the events since the last frame, then the view), then
  // after_frame.
  void frame();
  void frames(int count);

  [[nodiscard]] Instant now() const { return now_; }
  void advance(std::chrono::nanoseconds by) { now_ += by; }
  // The wake-ups the views asked for, oldest first.
  [[nodiscard]] const std::vector<Instant>& wake_requests() const { return wakes_; }

 private:
  View view_;
  Update update_;
  Instant now_;
  std::vector<Instant> wakes_;
};

}  // namespace tovarn::ui::testing
