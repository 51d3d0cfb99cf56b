#pragma once
// Runs a whole App headless: its windows, their frames, wakers, posted closures and wake-up
// times, on a clock the test moves. No display, no Qt, no bus. It runs the same loop (ui::AppLoop)
// and the same frame step as the Qt backend, so a window behaves here as it does on screen.
//
//   struct Counter final : ui::App {
//     int count = 0;
//     void start(ui::Context& ctx) override { ctx.open_window({.title = "counter"}); }
//     void view(ui::WindowContext&, ui::Builder& b) override {
//       b.key("count");
//       b.text(b.root(), std::to_string(count));
//       b.key("plus");
//       plus_ = b.button(b.root(), "+");
//     }
//     void update(ui::WindowContext&, std::span<const ui::Event> events) override {
//       for (const ui::Event& e : events)
//         if (e.widget == plus_ && e.is_primary_click()) ++count;
//     }
//     ui::WidgetId plus_;
//   };
//
//   TEST(Counter, CountsClicks) {
//     Counter app;
//     ui::testing::HeadlessLoop loop(app);
//     loop.start();                                 // start, and the first frame of the window
//     auto& w = loop.window(loop.windows().at(0));  // the driver of one window (driver.hpp)
//     w.click(w.find("plus"));                      // queued; the window wants a frame
//     loop.settle();                                // runs the turns: update, then view
//     EXPECT_EQ(w.find("count").text(), "1");
//   }
//
// When things happen (the same as with the Qt backend):
// - Nothing runs until the test asks: `settle` runs every loop turn that is due (input and
//   redraw requests, wakers, posted closures, hooks, wake-up times that have come) until the loop
//   is idle. Input through a window's driver (click, type, press, ...) and `request_close` only
//   queue; call `settle` after them.
// - A turn: closures posted since the last turn run; window_opened and window_shown hooks run;
//   when the loop was woken (Waker::wake, Waker::post) or a wake-up time has come, the tick runs
//   once and every open window gets a frame, else only windows with input or a redraw request do.
//   A frame is the window's update with its events since its last frame, then its view.
// - The clock stands still until `advance` moves it. A wake-up time (Context::wake_at,
//   Builder::wake_at) fires when the clock passes it: one turn at that time, with a tick and a
//   frame of every open window. `advance` stops at each wake-up time on the way, in order.
// - Other threads may wake or post at any time (Waker is thread-safe); `wait` blocks until one
//   does, then settles.
// - Closing: the app's close_window, or the user's close button (`request_close`: the app's
//   close_requested hook may keep the window). The window is dropped at the end of the turn, with
//   window_closed and the window's geometry. When the last window closes the loop ends, unless
//   the app called set_keep_running(true); Context::end ends it too, closing every window (each
//   with window_closed). After the end, wakers answer false and `running` is false.
// - A new window gets the keyboard focus (window_has_focus); `focus_window` moves it.
// - A view that builds two widgets with one id fails the test, naming both places, as Driver
//   does. A loop that never becomes idle (a view asking for a redraw on every frame) fails the
//   test after 1000 turns.
//
// What the app asked of the loop is kept for the test to read: each window's options, the windows
// closed in order, the activation tokens of raises, the redraw requests, the screen-reader
// announcements and whether the app keeps running without windows.
//
// A window's driver stays readable after the window closed (its last frame); input into it fails
// the test.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/ui/app.hpp"
#include "tovarn/ui/loop.hpp"
#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::ui::testing {

class HeadlessLoop final : private Backend {
 public:
  struct Announcement {
    std::string text;
    Urgency urgency = Urgency::Polite;
    friend bool operator==(const Announcement&, const Announcement&) = default;
  };

  explicit HeadlessLoop(App& app, Theme theme = Theme::light());
  // Windows still open close without hooks, as when the Qt loop is left another way.
  ~HeadlessLoop() override;
  HeadlessLoop(const HeadlessLoop&) = delete;
  HeadlessLoop& operator=(const HeadlessLoop&) = delete;

  // ---- running
  // The app's start hook, then settle.
  void start();
  void settle();
  // Waits, in real time, for another thread's Waker::wake or post, then settles. False when
  // nothing came within `timeout`.
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Moves the clock forward by `by`, firing every wake-up time on the way (see above).
  void advance(std::chrono::nanoseconds by);
  [[nodiscard]] Instant now() const override { return now_; }
  // Sets the clock (forward or back) without stopping on the way, then settles: a wake-up time
  // the jump passed fires once, as after a suspend.
  void set_now(Instant t);
  // The earliest wake-up time asked for, if any.
  [[nodiscard]] std::optional<Instant> next_wake() const { return timer_; }
  // A real waker of the loop, as Context::waker gives the app.
  [[nodiscard]] Waker waker() const { return loop_.waker(); }
  [[nodiscard]] bool running() const { return !loop_.ended(); }
  // What hooks get: to act as one would (open a window, end the loop); settle afterwards.
  [[nodiscard]] Context& context() { return loop_; }

  // ---- windows
  // The open windows, oldest first.
  [[nodiscard]] std::vector<WindowId> windows() const;
  [[nodiscard]] bool is_open(WindowId id) const;
  // The driver of a window this loop opened (a fault for any other id).
  WindowDriver& window(WindowId id);
  // The user clicks the window's close button. The app's close_requested hook runs at once; the
  // window closes with the next turn unless the hook kept it.
  void request_close(WindowId id);
  // The user moved or resized the window: the geometry window_closed reports.
  void set_geometry(WindowId id, const Geometry& geometry);
  void focus_window(WindowId id);

  // ---- what the app asked for
  [[nodiscard]] const std::vector<Announcement>& announcements() const { return announcements_; }
  // The options a window of this loop was opened with (a fault for any other id).
  [[nodiscard]] const WindowOptions& options(WindowId id) const;
  // The windows that closed, in order.
  [[nodiscard]] const std::vector<WindowId>& closed() const { return closed_; }
  // The activation tokens the window was raised with, in order.
  [[nodiscard]] const std::vector<std::string>& raises(WindowId id) const;
  // How often the app asked the desktop to draw the user's attention to the window.
  [[nodiscard]] int attention_requests(WindowId id) const;
  // How many frames the window had (a redraw request gives one).
  [[nodiscard]] int frames(WindowId id) const;
  [[nodiscard]] bool keeps_running() const { return loop_.keeps_running(); }

 private:
  struct Window {
    Window(std::function<Instant()> clock, std::function<void()> input, WindowOptions o)
        : driver(Theme::light(), std::move(clock), std::move(input)),
          geometry(o.geometry.value_or(Geometry{0, 0, o.width, o.height, false})),
          options(std::move(o)) {}
    WindowDriver driver;
    Geometry geometry;
    WindowOptions options;
    std::vector<std::string> raises{};
    int attention = 0;
    int frames = 0;
  };
  class Handle;

  // ---- Backend
  std::unique_ptr<BackendWindow> make_window(WindowId id, const WindowOptions& options) override;
  void request_turn() override;
  void arm_timer(std::optional<Instant> when) override { timer_ = when; }
  void quit() override {}
  void announce(std::string_view text, Urgency urgency) override {
    announcements_.push_back({std::string(text), urgency});
  }

  // Whether a turn is due, taking the request.
  bool take_turn();
  // Settles; false when the loop did not become idle.
  bool try_settle();
  Window& known(WindowId id);
  const Window& known(WindowId id) const;

  Instant now_;
  std::optional<Instant> timer_{};
  std::mutex mutex_{};
  std::condition_variable asked_cv_{};
  bool asked_ = false;
  WindowId focused_{};
  std::vector<Announcement> announcements_{};
  std::vector<WindowId> closed_{};
  // Outlives the loop, which holds handles to them.
  std::map<WindowId, std::unique_ptr<Window>> windows_{};
  AppLoop loop_;
};

}  // namespace tovarn::ui::testing
