/*
 * Initialises libsodium once; the function-local static makes concurrent first callers wait for
 * the result.
 */
#include "tovarn/base/sodium.hpp"

#include <sodium.h>

#include "tovarn/base/check.hpp"

namespace tovarn::base {

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) fault("libsodium could not be initialised");
}

}  // namespace tovarn::base
