#pragma once
// The application loop's side towards the program: its hooks, the context a hook gets, window
// options and the waker other threads use.
//
// One loop turn: desktop events posted since the last turn are handed over; when the loop was
// woken (a waker, a posted event) or a requested wake-up time has come, the tick runs once and
// every open window gets a frame; other windows get a frame when input reached them or a redraw
// was asked for. A frame is the window's update with the events since its last frame, then its
// view, then the backend brings the real widgets in line. The loop is AppLoop (loop.hpp), which
// the Qt backend and the headless test loop both run.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/error.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/icon.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/time.hpp"
#include "tovarn/ui/window_state.hpp"

namespace tovarn::ui {

class App;
class Context;

// Where and how large a window was; kept by the app when it closes and handed back to open it
// the same way.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool maximized = false;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

struct WindowOptions {
  std::string title{};
  std::string app_id{};  // the desktop entry's name; empty: the toolkit's default
  int width = 800;
  int height = 600;
  std::optional<Geometry> geometry{};  // replaces the size (and position) when set
  RgbaImage icon{};
};

// How a screen reader should treat an announcement: polite waits until the reader is quiet,
// assertive interrupts what it is reading.
enum class Urgency { Polite, Assertive };

namespace detail {
// Shared between the loop and every waker; outlives the loop.
struct LoopShared {
  std::mutex mutex{};
  bool running = true;
  bool woken = false;
  bool scheduled = false;
  std::vector<std::function<void(App&, Context&)>> posted;
  std::function<void()> notify;  // asks the backend for a turn; called with the mutex held
};
}  // namespace detail

// Wakes the loop from any thread. Answers false once the loop has ended; safe to keep and call
// after that.
class Waker {
 public:
  Waker() = default;
  explicit Waker(std::shared_ptr<detail::LoopShared> shared) : shared_(std::move(shared)) {}
  bool wake() const;
  // Runs `fn` on the loop's thread in the next turn, which counts as a wake-up (desktop services
  // deliver their events this way). False once the loop has ended.
  bool post(std::function<void(App&, Context&)> fn) const;

 private:
  std::shared_ptr<detail::LoopShared> shared_{};
};

// What every hook can ask of the loop. Main thread only.
class Context {
 public:
  virtual ~Context() = default;
  virtual WindowId open_window(const WindowOptions& options) = 0;
  virtual void close_window(WindowId id) = 0;
  // Brings the window to the front with the desktop's activation token (may be empty).
  // Fails when the window is gone.
  virtual Result<void> raise_window(WindowId id, std::string_view token) = 0;
  [[nodiscard]] virtual bool window_exists(WindowId id) const = 0;
  [[nodiscard]] virtual bool window_has_focus(WindowId id) const = 0;
  // Asks the desktop to mark the window as wanting the user (a flashing task-bar entry) without
  // taking the focus. A context without windows has nothing to mark.
  virtual void request_attention(WindowId) {}
  // The window's toolkit state, none when the window is gone.
  virtual WindowState* window_state(WindowId id) = 0;
  virtual void request_redraw(WindowId id) = 0;
  // A wake-up at that time: a tick and a frame of every open window.
  virtual void wake_at(Instant when) = 0;
  // Ends the loop after this turn, closing every window.
  virtual void end() = 0;
  // Whether the loop keeps running when its last window closes (it does not, unless told).
  virtual void set_keep_running(bool keep) = 0;
  [[nodiscard]] virtual Waker waker() const = 0;
  [[nodiscard]] virtual Instant now() const = 0;
  // Says `text` to screen readers without showing it (a change of state they cannot see).
  virtual void announce(std::string_view text, Urgency urgency) = 0;
};

// A hook's view of one window.
struct WindowContext {
  Context& loop;
  WindowId window;
  WindowState& state;
  void redraw() { loop.request_redraw(window); }
};

class App {
 public:
  virtual ~App() = default;
  // Once, before the first frame.
  virtual void start(Context&) {}
  // One window's widgets for one frame.
  virtual void view(WindowContext& ctx, Builder& b) = 0;
  // One window's events since its last frame, before its view.
  virtual void update(WindowContext&, std::span<const Event>) {}
  // At most once per loop turn, when woken or when a wake-up time has come.
  virtual void tick(Context&) {}
  virtual void window_opened(WindowContext&) {}
  // The window is on screen.
  virtual void window_shown(WindowContext&) {}
  virtual void window_closed(Context&, WindowId, const Geometry&) {}
  // The user asks to close the window; true keeps it open.
  virtual bool close_requested(WindowContext&) { return false; }
};

}  // namespace tovarn::ui
