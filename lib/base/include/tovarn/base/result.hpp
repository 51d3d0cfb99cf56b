#pragma once
// The one result type: a std::expected that the compiler refuses to see dropped. libstdc++ 12's
// std::expected carries no [[nodiscard]], so an ignored store or network failure would compile;
// every component's `Result` is this template with its own error type.

#include <expected>
#include <utility>

namespace tovarn::base {

template <class T, class E>
class [[nodiscard]] Result : public std::expected<T, E> {
  using Base = std::expected<T, E>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}        // NOLINT: a plain expected converts
  Result(Base&& other) : Base(std::move(other)) {}  // NOLINT
};

// libstdc++ 12 finds its own operator== ambiguous for two derived results; this one compares
// their bases. Both sides are deduced, so it never converts a plain value into a result.
template <class T1, class E1, class T2, class E2>
bool operator==(const Result<T1, E1>& a, const Result<T2, E2>& b) {
  return static_cast<const std::expected<T1, E1>&>(a) ==
         static_cast<const std::expected<T2, E2>&>(b);
}

}  // namespace tovarn::base

// `TOVARN_TRY(var, expr)`: evaluates expr (a Result or std::expected); on failure returns its
// error from the enclosing function, otherwise moves the value into a new variable `var`.
#define TOVARN_CONCAT_INNER(a, b) a##b
#define TOVARN_CONCAT(a, b) TOVARN_CONCAT_INNER(a, b)
#define TOVARN_TRY(var, expr)                                                        \
  auto TOVARN_CONCAT(tovarn_try_, __LINE__) = (expr);                                \
  if (!TOVARN_CONCAT(tovarn_try_, __LINE__))                                         \
    return std::unexpected(std::move(TOVARN_CONCAT(tovarn_try_, __LINE__)).error()); \
  auto var = std::move(*TOVARN_CONCAT(tovarn_try_, __LINE__))
// `TOVARN_TRY_VOID(expr)`: the same for a result without a value.
#define TOVARN_TRY_VOID(expr)                                                           \
  do {                                                                                  \
    auto tovarn_try_void_ = (expr);                                                     \
    if (!tovarn_try_void_) return std::unexpected(std::move(tovarn_try_void_).error()); \
  } while (false)
