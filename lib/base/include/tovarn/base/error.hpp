#pragma once
// Errors are values: each component has one error type, a variant of small structs. Every error
// type E gives its fixed text through `to_string(const E&)` and the error it wraps, if any,
// through `cause(const E&)`; `error_chain` joins the whole chain with ": ".

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "tovarn/base/one_of.hpp"
#include "tovarn/base/result.hpp"

// Inside an error case or a message struct: `TOVARN_EQ(Case);` gives it memberwise equality.
#define TOVARN_EQ(T) friend bool operator==(const T&, const T&) = default

namespace tovarn::base {

// A type-erased link of an error chain, so a chain can cross component boundaries.
class Cause {
 public:
  template <class E>
  static Cause of(E error);
  static Cause io(std::error_code code);
  static Cause text(std::string message);

  [[nodiscard]] std::string message() const { return self_->message(); }
  [[nodiscard]] std::optional<Cause> next() const { return self_->next(); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual std::string message() const = 0;
    virtual std::optional<Cause> next() const = 0;
  };
  template <class E>
  struct Model;
  explicit Cause(std::shared_ptr<const Concept> self) : self_(std::move(self)) {}
  std::shared_ptr<const Concept> self_;
};

// Every error type has these two; errors without a cause need only `to_string` and may declare
// `cause` returning std::nullopt.
template <class E>
concept ErrorType = requires(const E& e) {
  { to_string(e) } -> std::convertible_to<std::string>;
  { cause(e) } -> std::same_as<std::optional<Cause>>;
};

template <class E>
struct Cause::Model final : Cause::Concept {
  explicit Model(E e) : error(std::move(e)) {}
  std::string message() const override { return to_string(error); }
  std::optional<Cause> next() const override { return cause(error); }
  E error;
};

template <class E>
Cause Cause::of(E error) {
  return Cause(std::make_shared<const Model<E>>(std::move(error)));
}

// The operating system's text for an I/O error, e.g. "No such file or directory".
std::string io_text(const std::error_code& code);

// A text between double quotes with quotes, backslashes and control characters escaped
// (\n, \r, \t, else \u{7f}), for error and debug texts that quote what they were given.
std::string debug_quoted(std::string_view text);

// "text: cause: cause ..." for any error type.
template <ErrorType E>
std::string error_chain(const E& error) {
  std::string out = to_string(error);
  for (auto c = cause(error); c; c = c->next()) {
    out += ": ";
    out += c->message();
  }
  return out;
}

// The base of every component's error type: the variant of its cases, with a converting
// constructor from each case so that `return std::unexpected(DecodeError::InvalidUtf8{})` reads
// as it should.
template <class... Cases>
struct ErrorVariant : OneOf<Cases...> {
  using OneOf<Cases...>::OneOf;
  friend bool operator==(const ErrorVariant&, const ErrorVariant&) = default;
};

}  // namespace tovarn::base
