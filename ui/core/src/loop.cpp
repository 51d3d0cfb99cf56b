#include <algorithm>

#include "tovarn/ui/app.hpp"

namespace tovarn::ui {

bool Waker::wake() const {
  if (!shared_) return false;
  std::lock_guard lock(shared_->mutex);
  if (!shared_->running) return false;
  shared_->woken = true;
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
  if (!shared_->running || shared_->scheduled || !shared_->notify) return;
  shared_->scheduled = true;
  shared_->notify();
}

LoopCore::Turn LoopCore::begin_turn(Instant now) {
  Turn turn;
  bool woken;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->scheduled = false;
    woken = shared_->woken;
    shared_->woken = false;
    turn.posted.swap(shared_->posted);
  }
  bool due = false;
  while (!wakes_.empty() && *wakes_.begin() <= now) {
    wakes_.erase(wakes_.begin());
    due = true;
  }
  turn.tick = woken || due || !turn.posted.empty();
  turn.frames.swap(wanted_);
  return turn;
}

void LoopCore::stop() {
  std::vector<std::function<void(App&, Context&)>> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->running = false;
    shared_->notify = nullptr;
    dropped.swap(shared_->posted);
  }
}

}  // namespace tovarn::ui
