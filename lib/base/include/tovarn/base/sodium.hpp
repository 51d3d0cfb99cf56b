#pragma once

namespace tovarn::base {

// libsodium picks its fastest code paths in sodium_init; every entry point that uses libsodium
// calls this first. It cannot fail on a working system, so a failure stops the program.
void ensure_sodium();

}  // namespace tovarn::base
