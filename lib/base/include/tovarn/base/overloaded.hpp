#pragma once

namespace tovarn::base {

// Visitor made of lambdas: std::visit(Overloaded{[](A&) {...}, [](B&) {...}}, v).
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace tovarn::base
