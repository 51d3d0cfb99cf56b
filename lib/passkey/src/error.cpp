/*
 * Turns a `PasskeyError` into one line of text by visiting its `kind` with one lambda per error
 * kind; a new kind without a lambda does not compile. The kinds that carry details put them
 * straight into the sentence.
 */
#include <fmt/format.h>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/passkey/error.hpp"

namespace tovarn::passkey {

std::string to_string(const PasskeyError& e) {
  return std::visit(
      base::Overloaded{
          [](const PasskeyError::Random&) { return std::string("could not read random bytes"); },
          [](const PasskeyError::KeyLoad& c) {
            return fmt::format("the passkey's key does not load: {}", c.reason);
          },
          [](const PasskeyError::Sign&) { return std::string("could not sign with the passkey"); },
          [](const PasskeyError::NotHere& c) {
            return fmt::format("passkeys do not work here: {}", c.reason);
          },
          [](const PasskeyError::WrongRp& c) {
            // `check_origin` fills in the origin as it was given but the rp id in lower case.
            return fmt::format("{} may not use passkeys of {}", c.origin, c.rp_id);
          },
      },
      e.kind);
}

// The reasons are part of the texts already.
std::optional<base::Cause> cause(const PasskeyError&) {
  return std::nullopt;
}

}  // namespace tovarn::passkey
