/*
 * Both ends share one ChannelState through a shared_ptr, and its mutex guards the queue, the
 * sender count and the receiver flag. send appends under that lock and wakes the receiver, which
 * takes values from the front, so they arrive in the order they were queued. Moving an end leaves
 * it without state: a Sender then acts as if the receiver were gone, but a Receiver must not be
 * read from or queried any more.
 */
#pragma once
// An unbounded channel with many senders and one receiver. Each end can tell when the other is
// gone: the receiver sees the end once every sender is dropped and the queue is drained; a
// sender's send fails once the receiver is dropped.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "tovarn/base/result.hpp"

namespace tovarn::base {

// Empty comes only from try_recv and Timeout only from recv_for; Disconnected means that no value
// is left and none can come.
enum class RecvError { Empty, Timeout, Disconnected };

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  // Starts at 1 for the Sender that channel() makes, because its private constructor does not
  // count itself.
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel();

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  // The parameter leaves with the old state and its destructor releases it. Self-assignment works
  // too: the count goes from 1 to 2 and back to 1.
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Gives the value back when the receiver is gone.
  Result<void, T> send(T value) const {
    if (!state_) return std::unexpected(std::move(value));
    {
      std::lock_guard lock(state_->mutex);
      // Checking and pushing under one lock means a value is either handed back or in the queue
      // that the receiver's release empties. Success means queued, not received.
      if (!state_->receiver_alive) return std::unexpected(std::move(value));
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return {};
  }

  [[nodiscard]] bool receiver_gone() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      // Decrementing and testing under the lock lets exactly one sender see zero and wake a
      // receiver that is blocked waiting.
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // Blocks for the next value; nothing once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    // The condition covers values queued before the wait began as well as spurious wakeups.
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop_locked();
  }

  Result<T, RecvError> recv_for(std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(state_->mutex);
    bool woke = state_->ready.wait_for(
        lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (!woke) return std::unexpected(RecvError::Timeout);
    // Queued values are handed out before the end is reported, even when all senders are gone.
    if (auto v = pop_locked()) return std::move(*v);
    return std::unexpected(RecvError::Disconnected);
  }

  Result<T, RecvError> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (auto v = pop_locked()) return std::move(*v);
    return std::unexpected(state_->senders == 0 ? RecvError::Disconnected : RecvError::Empty);
  }

  // Can be true while values are still waiting in the queue.
  [[nodiscard]] bool senders_gone() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  // The caller must hold the mutex.
  std::optional<T> pop_locked() {
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  void release() {
    if (!state_) return;
    // Declared outside the locked block on purpose: a queued value might own a Sender of this same
    // channel, whose destructor takes the mutex.
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);  // values are destroyed outside the lock
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tovarn::base
