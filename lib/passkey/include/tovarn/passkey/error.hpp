#pragma once
// The one failure type of the passkey authenticator: refused origins, keys that do not load,
// signers that fail and random bytes the system cannot give.

#include <optional>
#include <string>

#include "tovarn/base/error.hpp"
#include "tovarn/base/result.hpp"

namespace tovarn::passkey {

namespace passkey_error {
struct Random {
  friend bool operator==(const Random&, const Random&) = default;
};
// `reason` is the key parser's own description.
struct KeyLoad {
  std::string reason;
  friend bool operator==(const KeyLoad&, const KeyLoad&) = default;
};
struct Sign {
  friend bool operator==(const Sign&, const Sign&) = default;
};
// `reason` is one of "not an origin", "an IP address", "not a host name" and "not https".
struct NotHere {
  std::string reason;
  friend bool operator==(const NotHere&, const NotHere&) = default;
};
// `origin` as the request gave it; `rp_id` lower-cased.
struct WrongRp {
  std::string origin;
  std::string rp_id;
  friend bool operator==(const WrongRp&, const WrongRp&) = default;
};
}  // namespace passkey_error

struct PasskeyError
    : base::ErrorVariant<passkey_error::Random, passkey_error::KeyLoad, passkey_error::Sign,
                         passkey_error::NotHere, passkey_error::WrongRp> {
  using Random = passkey_error::Random;
  using KeyLoad = passkey_error::KeyLoad;
  using Sign = passkey_error::Sign;
  using NotHere = passkey_error::NotHere;
  using WrongRp = passkey_error::WrongRp;
  using ErrorVariant::ErrorVariant;
};

std::string to_string(const PasskeyError& e);
std::optional<base::Cause> cause(const PasskeyError& e);

template <class T>
using Result = base::Result<T, PasskeyError>;

}  // namespace tovarn::passkey
