#pragma once
// The application loop's side towards a backend. `AppLoop` is the loop itself, written once: the
// Qt backend and the headless test loop both run it, so a window behaves the same in both. A
// backend supplies real windows (`BackendWindow`), a clock, a way to be asked for a turn and a
// timer (`Backend`), and calls `AppLoop::turn` when asked or when the timer fires.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "tovarn/ui/app.hpp"

namespace tovarn::ui {

// The bookkeeping under the loop: waking, posted closures, wake-up times and which windows need
// a frame. Thread-safe where wakers reach it; everything else is the loop's thread.
class LoopCore {
 public:
  LoopCore();
  ~LoopCore();
  LoopCore(const LoopCore&) = delete;
  LoopCore& operator=(const LoopCore&) = delete;

  // How the backend is asked for a turn (from any thread, with a lock held; keep it short).
  void set_notify(std::function<void()> notify);
  [[nodiscard]] Waker waker() const { return Waker(shared_); }

  void wake_at(Instant when);
  [[nodiscard]] std::optional<Instant> next_wake() const;
  // A window that needs a frame in the next turn (input or a redraw request).
  void want_frame(WindowId window);
  void schedule();

  struct Turn {
    std::vector<std::function<void(App&, Context&)>> posted;
    bool tick = false;  // also means: every open window gets a frame
    std::vector<WindowId> frames{};
  };
  // Takes what this turn must do at `now`.
  Turn begin_turn(Instant now);
  // The loop has ended: wakers answer false from now on, posted work is dropped.
  void stop();

 private:
  std::shared_ptr<detail::LoopShared> shared_{};
  std::multiset<Instant> wakes_{};
  std::vector<WindowId> wanted_{};
};

// One window as a backend makes it: its toolkit state and whatever draws it.
class BackendWindow {
 public:
  virtual ~BackendWindow() = default;
  [[nodiscard]] virtual WindowState& state() = 0;
  // Puts the window on screen; a backend that knows at once reports AppLoop::window_shown here.
  virtual void show() = 0;
  // After each frame: brings what draws the window in line with the state's last frame.
  virtual void reconcile() = 0;
  // The window is closing: off the screen now; the loop drops it at the end of the turn.
  virtual void hide() = 0;
  virtual void raise(std::string_view activation_token) = 0;
  virtual void request_attention() = 0;
  [[nodiscard]] virtual bool has_focus() const = 0;
  [[nodiscard]] virtual Geometry geometry() const = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // A new window, not yet shown. It reports the user's input, close requests and being shown to
  // the loop (AppLoop::input_arrived, close_requested, window_shown) under `id`.
  virtual std::unique_ptr<BackendWindow> make_window(WindowId id, const WindowOptions& options) = 0;
  [[nodiscard]] virtual Instant now() const = 0;
  // Run AppLoop::turn soon. Called from any thread, with a lock held: only post or flag.
  virtual void request_turn() = 0;
  // Run AppLoop::turn at `when` (none: no timer). Replaces the time set before.
  virtual void arm_timer(std::optional<Instant> when) = 0;
  // The loop has ended; leave the backend's own loop.
  virtual void quit() = 0;
  // Hands the text to assistive technology (Context::announce).
  virtual void announce(std::string_view text, Urgency urgency) = 0;
};

// The loop: the app's hooks in their order, the windows, waking, wake-up times and ending.
//
// One turn: the closures posted since the last turn run; the hooks of windows opened or shown
// run; when the loop was woken (a waker, a posted closure) or a wake-up time has come, the tick
// runs once and every open window gets a frame, else only the windows that had input or asked
// for a redraw do; windows asked to close are dropped (window_closed); the hooks of windows
// opened during the turn run. The loop ends after a turn in which a hook called `end`, or in
// which the last window closed while the app did not ask to keep running; every window still
// open then closes with its window_closed hook.
class AppLoop final : public Context {
 public:
  AppLoop(App& app, Backend& backend, Theme theme = Theme::light());
  ~AppLoop() override;
  AppLoop(const AppLoop&) = delete;
  AppLoop& operator=(const AppLoop&) = delete;

  // The app's start hook, then a turn is asked for.
  void start();
  void turn();
  // The backend's own loop returned without the loop ending (it was left some other way): the
  // windows still open close without hooks.
  void finish();
  [[nodiscard]] bool ended() const { return stopped_; }

  // ---- what a backend's windows report
  void input_arrived(WindowId id);
  // The user asks to close the window; true: the app keeps it open.
  bool close_requested(WindowId id);
  void window_shown(WindowId id);

  // ---- Context
  WindowId open_window(const WindowOptions& options) override;
  void close_window(WindowId id) override;
  Result<void> raise_window(WindowId id, std::string_view token) override;
  [[nodiscard]] bool window_exists(WindowId id) const override;
  [[nodiscard]] bool window_has_focus(WindowId id) const override;
  void request_attention(WindowId id) override;
  WindowState* window_state(WindowId id) override;
  void request_redraw(WindowId id) override;
  void wake_at(Instant when) override;
  void end() override;
  void set_keep_running(bool keep) override { keep_running_ = keep; }
  [[nodiscard]] bool keeps_running() const { return keep_running_; }
  [[nodiscard]] Waker waker() const override { return core_.waker(); }
  [[nodiscard]] Instant now() const override { return backend_.now(); }
  void announce(std::string_view text, Urgency urgency) override {
    backend_.announce(text, urgency);
  }

 private:
  struct Window {
    std::unique_ptr<BackendWindow> backend;
    bool closing = false;
  };
  struct Hook {
    enum Kind { Opened, Shown } kind;
    WindowId window;
  };

  Window* open(WindowId id);
  const Window* open(WindowId id) const;
  void run_hooks();
  void frame(WindowId id);
  void close_pending();
  void stop();

  App& app_;
  Backend& backend_;
  Theme theme_;
  LoopCore core_;
  std::map<WindowId, std::unique_ptr<Window>> windows_;
  std::vector<Hook> hooks_;
  std::uint64_t next_id_ = 1;
  bool keep_running_ = false;
  bool ending_ = false;
  bool in_turn_ = false;
  bool stopped_ = false;
};

}  // namespace tovarn::ui
