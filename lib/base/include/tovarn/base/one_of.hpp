#pragma once
// A tagged union whose cases convert into it, so that `Status s = Status::Synced{report}` and
// `return Failed{text};` read as they should. `kind` is the std::variant, for visiting. Error
// types, reports and messages between threads are built on it.

#include <type_traits>
#include <utility>
#include <variant>

namespace tovarn::base {

template <class... Cases>
struct OneOf {
  using Kind = std::variant<Cases...>;
  Kind kind;

  template <class C>
  requires(std::is_same_v<std::remove_cvref_t<C>, Cases> || ...) OneOf(C&& c)
      : kind(std::forward<C>(c)) {}  // NOLINT: implicit by design

  template <class C>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<C>(kind);
  }
  template <class C>
  [[nodiscard]] const C* get_if() const {
    return std::get_if<C>(&kind);
  }
  friend bool operator==(const OneOf&, const OneOf&) = default;
};

}  // namespace tovarn::base
