/*
 * Runs an App's loop without a desktop, on a clock that moves only when the test says so. The loop
 * holds a Handle for each window, while the Window with its driver stays in windows_ after
 * closing. Requests for a turn only set a flag; settle() takes turns until none is due, and
 * start(), wait(), advance() and set_now() go through it.
 */
#include "tovarn/ui/testing/loop.hpp"

#include <gtest/gtest.h>

#include "tovarn/base/check.hpp"

namespace tovarn::ui::testing {

namespace {
constexpr int kMostTurns = 1000;
}  // namespace

// What the loop holds of a window; the window itself stays with the HeadlessLoop, so its driver
// can still be read after the loop dropped it.
class HeadlessLoop::Handle final : public BackendWindow {
 public:
  Handle(HeadlessLoop& owner, WindowId id, Window& w) : owner_(owner), id_(id), w_(w) {}
  // Dropping the handle is how a window closes here: it gives up the focus and is listed in
  // closed_.
  ~Handle() override {
    if (owner_.focused_ == id_) owner_.focused_ = {};
    owner_.closed_.push_back(id_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  WindowState& state() override { return w_.driver.state(); }
  // The focus is set first, so the app's window_shown hook already finds the window focused.
  void show() override {
    owner_.focused_ = id_;
    owner_.loop_.window_shown(id_);
  }
  void reconcile() override {
    ++w_.frames;
    w_.driver.after_frame();
  }
  void hide() override {
    if (owner_.focused_ == id_) owner_.focused_ = {};
  }
  void raise(std::string_view token) override {
    w_.raises.emplace_back(token);
    owner_.focused_ = id_;
  }
  void request_attention() override { ++w_.attention; }
  bool has_focus() const override { return owner_.focused_ == id_; }
  Geometry geometry() const override { return w_.geometry; }

 private:
  HeadlessLoop& owner_;
  WindowId id_;
  Window& w_;
};

HeadlessLoop::HeadlessLoop(App& app, Theme theme)
    : now_(BootClock::now()), loop_(app, *this, theme) {}

// Finishing here, before members are destroyed, lets a dropped Handle still write to closed_ and
// focused_.
HeadlessLoop::~HeadlessLoop() {
  loop_.finish();
}

// The Window sits behind a unique_ptr, so the reference in its Handle stays valid while the map
// grows.
std::unique_ptr<BackendWindow> HeadlessLoop::make_window(WindowId id,
                                                         const WindowOptions& options) {
  auto input = [this, id] {
    if (!is_open(id)) {
      ADD_FAILURE() << "input into window " << id.value << ", which is closed";
      return;
    }
    loop_.input_arrived(id);
  };
  auto [it, made] =
      windows_.emplace(id, std::make_unique<Window>([this] { return now_; }, input, options));
  base::expects(made, "window ids are not reused");
  return std::make_unique<Handle>(*this, id, *it->second);
}

// May be called from other threads, hence the lock.
void HeadlessLoop::request_turn() {
  {
    std::lock_guard lock(mutex_);
    asked_ = true;
  }
  asked_cv_.notify_all();
}

// A request and a due timer share one turn.
bool HeadlessLoop::take_turn() {
  std::lock_guard lock(mutex_);
  const bool due = timer_ && *timer_ <= now_;
  if (!asked_ && !due) return false;
  // Cleared before the turn runs, so a request made during it leads to another.
  asked_ = false;
  return true;
}

bool HeadlessLoop::try_settle() {
  for (int turns = 0; !loop_.ended() && take_turn(); ++turns) {
    // 1000 turns may run; needing one more fails.
    if (turns == kMostTurns) {
      ADD_FAILURE() << "the loop did not become idle in " << kMostTurns
                    << " turns: a view or hook asks for a frame every time";
      return false;
    }
    loop_.turn();
  }
  return true;
}

void HeadlessLoop::start() {
  loop_.start();
  settle();
}

void HeadlessLoop::settle() {
  (void)try_settle();
}

// Waits in real time, not on the fake clock. The lock is released before settle(), which takes it
// again.
bool HeadlessLoop::wait(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(mutex_);
    if (!asked_cv_.wait_for(lock, timeout, [this] { return asked_; })) return false;
  }
  settle();
  return true;
}

// Stops at each wake-up on the way: with wake-ups at 10 s and 30 s, advancing 60 s runs turns at
// 10 and 30 and ends at 60.
void HeadlessLoop::advance(std::chrono::nanoseconds by) {
  const Instant target = now_ + by;
  if (!try_settle()) return;
  while (!loop_.ended() && timer_ && *timer_ <= target) {
    // An overdue timer must not turn the clock back.
    now_ = std::max(now_, *timer_);
    if (!try_settle()) return;
  }
  now_ = target;
  settle();
}

// Jumps at once, so wake-ups passed on the way share a turn at the new time.
void HeadlessLoop::set_now(Instant t) {
  if (!try_settle()) return;
  now_ = t;
  settle();
}

std::vector<WindowId> HeadlessLoop::windows() const {
  std::vector<WindowId> out;
  for (const auto& [id, w] : windows_)
    if (loop_.window_exists(id)) out.push_back(id);
  return out;
}

bool HeadlessLoop::is_open(WindowId id) const {
  return loop_.window_exists(id);
}

// Closed windows are found too; an id never handed out is a fault.
HeadlessLoop::Window& HeadlessLoop::known(WindowId id) {
  auto it = windows_.find(id);
  if (it == windows_.end()) base::fault("no window of this loop has that id");
  return *it->second;
}

const HeadlessLoop::Window& HeadlessLoop::known(WindowId id) const {
  return const_cast<HeadlessLoop*>(this)->known(id);
}

const WindowOptions& HeadlessLoop::options(WindowId id) const {
  return known(id).options;
}

const std::vector<std::string>& HeadlessLoop::raises(WindowId id) const {
  return known(id).raises;
}

int HeadlessLoop::attention_requests(WindowId id) const {
  return known(id).attention;
}

int HeadlessLoop::frames(WindowId id) const {
  return known(id).frames;
}

WindowDriver& HeadlessLoop::window(WindowId id) {
  return known(id).driver;
}

void HeadlessLoop::request_close(WindowId id) {
  (void)known(id);
  if (!is_open(id)) {
    ADD_FAILURE() << "request_close: window " << id.value << " is closed";
    return;
  }
  (void)loop_.close_requested(id);
}

void HeadlessLoop::set_geometry(WindowId id, const Geometry& geometry) {
  known(id).geometry = geometry;
}

void HeadlessLoop::focus_window(WindowId id) {
  (void)known(id);
  focused_ = is_open(id) ? id : WindowId{};
}

}  // namespace tovarn::ui::testing
