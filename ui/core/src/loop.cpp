/*
 * Runs an app as a series of turns: input, posted functions and wakes are gathered in LoopCore,
 * and AppLoop::turn takes them with begin_turn and works them off in a fixed order. The state that
 * Wakers share with the loop sits behind one mutex, where a scheduled flag keeps it to one request
 * per turn. Windows go in two steps, first marked closing and then erased by close_pending, so a
 * callback can close the window it was called for.
 */
#include <algorithm>

#include "tovarn/ui/frame.hpp"
#include "tovarn/ui/loop.hpp"

namespace tovarn::ui {

bool Waker::wake() const {
  if (!shared_) return false;
  std::lock_guard lock(shared_->mutex);
  if (!shared_->running) return false;
  shared_->woken = true;
  // `scheduled` stays set until begin_turn, so many wakes between two turns ask for one turn.
  // notify runs with the mutex held; one that ran the turn in place would come back for the same
  // lock.
  if (!shared_->scheduled && shared_->notify) {
    shared_->scheduled = true;
    shared_->notify();
  }
  return true;
}

bool Waker::post(std::function<void(App&, Context&)> fn) const {
  if (!shared_) return false;
  std::lock_guard lock(shared_->mutex);
  if (!shared_->running) return false;
  // `woken` is left alone, because a non-empty `posted` is enough to make the next turn tick.
  shared_->posted.push_back(std::move(fn));
  if (!shared_->scheduled && shared_->notify) {
    shared_->scheduled = true;
    shared_->notify();
  }
  return true;
}

LoopCore::LoopCore() : shared_(std::make_shared<detail::LoopShared>()) {}

LoopCore::~LoopCore() {
  stop();
}

void LoopCore::set_notify(std::function<void()> notify) {
  std::lock_guard lock(shared_->mutex);
  shared_->notify = std::move(notify);
}

void LoopCore::wake_at(Instant when) {
  wakes_.insert(when);
}

std::optional<Instant> LoopCore::next_wake() const {
  if (wakes_.empty()) return std::nullopt;
  return *wakes_.begin();
}

void LoopCore::want_frame(WindowId window) {
  if (std::find(wanted_.begin(), wanted_.end(), window) == wanted_.end()) wanted_.push_back(window);
  schedule();
}

void LoopCore::schedule() {
  std::lock_guard lock(shared_->mutex);
  // Without a notify the flag stays clear, so the first schedule after set_notify still gets
  // through.
  if (!shared_->running || shared_->scheduled || !shared_->notify) return;
  shared_->scheduled = true;
  shared_->notify();
}

LoopCore::Turn LoopCore::begin_turn(Instant now) {
  Turn turn;
  bool woken;
  {
    std::lock_guard lock(shared_->mutex);
    // Cleared before the turn does its work, so a wake or post made during the turn asks for
    // another turn instead of being lost.
    shared_->scheduled = false;
    woken = shared_->woken;
    shared_->woken = false;
    turn.posted.swap(shared_->posted);
  }
  bool due = false;
  // Due wakes collapse into one tick: with wakes at 10, 20 and 30 and now at 20, two are erased
  // and next_wake then gives 30.
  while (!wakes_.empty() && *wakes_.begin() <= now) {
    wakes_.erase(wakes_.begin());
    due = true;
  }
  turn.tick = woken || due || !turn.posted.empty();
  turn.frames.swap(wanted_);
  return turn;
}

void LoopCore::stop() {
  // Declared outside the locked block, so the functions are destroyed after the mutex is free;
  // what they captured may run code that takes it again.
  std::vector<std::function<void(App&, Context&)>> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->running = false;
    shared_->notify = nullptr;
    dropped.swap(shared_->posted);
  }
}

// ---- the loop

AppLoop::AppLoop(App& app, Backend& backend, Theme theme)
    : app_(app), backend_(backend), theme_(theme) {
  core_.set_notify([this] { backend_.request_turn(); });
}

AppLoop::~AppLoop() {
  core_.stop();
  windows_.clear();
}

void AppLoop::start() {
  app_.start(*this);
  core_.schedule();
}

// Drops the windows without calling window_closed, unlike stop.
void AppLoop::finish() {
  core_.stop();
  windows_.clear();
}

AppLoop::Window* AppLoop::open(WindowId id) {
  // A window marked closing counts as gone here, though window_state still finds it until it is
  // erased.
  auto it = windows_.find(id);
  return it == windows_.end() || it->second->closing ? nullptr : it->second.get();
}

const AppLoop::Window* AppLoop::open(WindowId id) const {
  return const_cast<AppLoop*>(this)->open(id);
}

void AppLoop::input_arrived(WindowId id) {
  core_.want_frame(id);
}

bool AppLoop::close_requested(WindowId id) {
  Window* w = open(id);
  if (!w) return false;
  WindowContext ctx{*this, id, w->backend->state()};
  // True means the app keeps the window. Otherwise it is only marked, and the scheduled turn
  // erases it.
  if (app_.close_requested(ctx)) return true;
  w->closing = true;
  core_.schedule();
  return false;
}

void AppLoop::window_shown(WindowId id) {
  hooks_.push_back({Hook::Shown, id});
  core_.schedule();
}

WindowId AppLoop::open_window(const WindowOptions& options) {
  WindowId id{next_id_++};
  auto w = std::make_unique<Window>();
  w->backend = backend_.make_window(id, options);
  w->backend->state().set_theme(theme_);
  BackendWindow& backend = *w->backend;
  // Stored before show, since the backend may call back with this id while showing.
  windows_.emplace(id, std::move(w));
  // Opened before shown, also for a backend that reports being shown while it shows.
  hooks_.push_back({Hook::Opened, id});
  backend.show();
  core_.want_frame(id);
  return id;
}

void AppLoop::close_window(WindowId id) {
  Window* w = open(id);
  if (!w) return;
  w->closing = true;
  w->backend->hide();
  core_.schedule();
}

Result<void> AppLoop::raise_window(WindowId id, std::string_view token) {
  Window* w = open(id);
  if (!w) return std::unexpected(UiError::WindowGone{});
  w->backend->raise(token);
  return {};
}

void AppLoop::request_attention(WindowId id) {
  if (Window* w = open(id)) w->backend->request_attention();
}

bool AppLoop::window_exists(WindowId id) const {
  return open(id) != nullptr;
}

bool AppLoop::window_has_focus(WindowId id) const {
  const Window* w = open(id);
  return w && w->backend->has_focus();
}

WindowState* AppLoop::window_state(WindowId id) {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : &it->second->backend->state();
}

void AppLoop::request_redraw(WindowId id) {
  if (window_exists(id)) core_.want_frame(id);
}

void AppLoop::wake_at(Instant when) {
  core_.wake_at(when);
  // Armed for the earliest wake, not for `when`: a later wake must not push back a nearer one.
  backend_.arm_timer(core_.next_wake());
}

void AppLoop::end() {
  ending_ = true;
  core_.schedule();
}

void AppLoop::run_hooks() {
  while (!hooks_.empty()) {
    Hook h = hooks_.front();
    // Taken off the queue before the call, as a hook may open a window and so append to hooks_;
    // this loop runs those hooks too.
    hooks_.erase(hooks_.begin());
    Window* w = open(h.window);
    if (!w) continue;
    WindowContext ctx{*this, h.window, w->backend->state()};
    if (h.kind == Hook::Opened)
      app_.window_opened(ctx);
    else
      app_.window_shown(ctx);
  }
}

void AppLoop::frame(WindowId id) {
  Window* w = open(id);
  if (!w) return;
  WindowContext ctx{*this, id, w->backend->state()};
  // `w` stays good through the callbacks because closing only sets a flag. Wakes asked for here
  // are only stored; turn arms the timer at its end.
  const bool viewed = run_frame(
      ctx.state, backend_.now(),
      [&](WindowState&, std::span<const Event> events) { app_.update(ctx, events); },
      [&](Builder& b) { app_.view(ctx, b); }, [this](Instant t) { core_.wake_at(t); },
      [&] { return !w->closing; });
  if (viewed) w->backend->reconcile();
}

void AppLoop::close_pending() {
  // The ids are collected first, because window_closed may open windows and change the map.
  std::vector<WindowId> closing;
  for (const auto& [id, w] : windows_)
    if (w->closing) closing.push_back(id);
  for (WindowId id : closing) {
    auto it = windows_.find(id);
    // Read before the erase, which destroys the backend window.
    Geometry g = it->second->backend->geometry();
    windows_.erase(it);
    app_.window_closed(*this, id, g);
  }
  // Needs a close in this very call, so an app that has not opened a window yet does not end here.
  if (!closing.empty() && windows_.empty() && !keep_running_) ending_ = true;
}

void AppLoop::turn() {
  // A callback that makes the backend call turn again must not start a second one inside the
  // first.
  if (in_turn_ || stopped_) return;
  in_turn_ = true;
  LoopCore::Turn t = core_.begin_turn(backend_.now());
  for (auto& fn : t.posted) fn(app_, *this);
  run_hooks();
  std::vector<WindowId> frames;
  if (t.tick) {
    app_.tick(*this);
    // A tick redraws each window, which covers what t.frames asked for.
    for (const auto& [id, w] : windows_) frames.push_back(id);
  } else {
    frames = std::move(t.frames);
  }
  close_pending();
  for (WindowId id : frames) frame(id);
  // Again, so hooks and closes raised by the frames are dealt with in this turn.
  run_hooks();
  close_pending();
  in_turn_ = false;
  if (ending_) {
    stop();
    return;
  }
  backend_.arm_timer(core_.next_wake());
}

void AppLoop::stop() {
  stopped_ = true;
  core_.stop();
  // Marking each window lets close_pending tell the app about them with their geometry.
  for (auto& [id, w] : windows_) w->closing = true;
  close_pending();
  backend_.arm_timer(std::nullopt);
  backend_.quit();
}

}  // namespace tovarn::ui
