#pragma once
// Set-up steps of the benchmarks: a failed one ends the run with the reason, since a figure
// measured on a half-built fixture would mislead.

#include <errno.h>  // program_invocation_short_name

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tovarn/base/error.hpp"

namespace tovarn::bench {

[[noreturn]] inline void die(std::string_view what) {
  std::fprintf(stderr, "%s: %.*s\n", program_invocation_short_name, static_cast<int>(what.size()),
               what.data());
  std::exit(1);
}

// The value of a set-up step that must succeed.
template <class R>
auto must(R r, std::string_view what) {
  if (!r) {
    using E = typename R::error_type;
    if constexpr (std::is_same_v<E, std::string>)
      die(std::string(what) + ": " + r.error());
    else if constexpr (base::ErrorType<E>)
      die(std::string(what) + ": " + base::error_chain(r.error()));
    else
      die(std::string(what) + ": " + r.error().message());
  }
  if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*r);
}

// A key of one repeated byte: the benchmarks measure work, not secrecy.
template <class Key>
Key key_of(std::uint8_t fill) {
  Key key;
  for (auto& b : key.mut()) b = fill;
  return key;
}

}  // namespace tovarn::bench
