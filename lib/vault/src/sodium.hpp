#pragma once

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace tovarn::vault::detail {

// libsodium picks its fastest code paths in sodium_init; every entry point that uses it calls
// this first. It cannot fail on a working system.
inline void ensure_sodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::fputs("libsodium could not be initialised\n", stderr);
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

}  // namespace tovarn::vault::detail
