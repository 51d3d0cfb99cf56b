#pragma once
// How an operation of a fake fails: not at all (the default), at the next call only, or at every
// call until cleared. The errors are the real service's own, so the program's handling of them
// is what runs in production.
//
//   tray.set_fails.next(DesktopError::TrayNotExported{});  // the next set fails, later ones work
//   board.write_fails.always(ClipboardError::NotOwner{});    // every write fails ...
//   board.write_fails.clear();                               // ... until now

#include <optional>
#include <utility>

namespace tovarn::ui::desktop::fakes {

template <class E>
class Failure {
 public:
  void next(E error) { next_ = std::move(error); }
  void always(E error) { always_ = std::move(error); }
  void clear() {
    next_.reset();
    always_.reset();
  }

  // For the fake: the error this call fails with, if any; uses up a `next`.
  [[nodiscard]] std::optional<E> take() {
    if (next_) {
      std::optional<E> e = std::move(next_);
      next_.reset();
      return e;
    }
    return always_;
  }

 private:
  std::optional<E> next_{};
  std::optional<E> always_{};
};

}  // namespace tovarn::ui::desktop::fakes
