/*
 * Builds fixed lists of requests and responses for tests to encode, decode and compare. Each call
 * returns a fresh vector in the same order, so a test can match results to samples by index, as
 * the interop test does. The awkward string is shared by both lists and placed in plain and secret
 * members alike, so escaping is exercised in each kind.
 */
#pragma once
// One message of every variant, with texts that need escaping, non-ASCII letters and every
// optional member both ways, for the round trips.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "tovarn/agent/messages.hpp"

namespace tovarn::agent::samples {

// Copies secret bytes into an ordinary string, which suits sample data but leaves a plain copy
// behind.
inline std::string text(const base::SecretBytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Quotes, a backslash, the slash, control characters, Latin, Cyrillic and an emoji.
inline const std::string kAwkward =
    "a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f \xc3\xa9 \xd0\xb6 \xf0\x9f\x94\x91";

inline base::SecretString secret(std::string_view s) {
  return base::SecretString(s);
}

inline std::vector<Request> sample_requests() {
  const auto token = secret(std::string(64, 'a'));
  // The extreme 64-bit values show up a reader that passes numbers through a double, which cannot
  // hold INT64_MAX or UINT64_MAX exactly. Designated initialisers must keep the order of
  // declaration, though members may be left out. In user_name the "@" ends the \xb6 escape; a hex
  // digit there would be taken as part of it.
  CreateOptions create{.challenge = "Y2hhbGxlbmdl",
                       .rp_id = "example.com",
                       .rp_name = kAwkward,
                       .user_id = "dXNlcg",
                       .user_name = "\xd0\xb6@example.com",
                       .display_name = "J",
                       .algorithms = {-7, -257, INT64_MIN, INT64_MAX},
                       .exclude = {"aWQx", "aWQy"},
                       .timeout = UINT64_MAX};
  // Here the timeout is an explicit zero and the allow list has an entry, while get_plain below
  // sets the challenge alone and leaves the rest at their defaults.
  GetOptions get{.challenge = "Yw", .rp_id = std::nullopt, .allow = {"aWQ"}, .timeout = 0};
  GetOptions get_plain{.challenge = "Yw"};
  // Variants with an optional member appear more than once: Hello with and without a token,
  // Passkeys with and without its last member. A new variant needs an entry here to be covered by
  // the round trips, since nothing in this list fails when one is left out.
  return {
      Request::Hello{},
      Request::Hello{token},
      Request::Pair{token, "Brave"},
      Request::Logins{token, "https://example.com/login?a=1&b=" + kAwkward},
      Request::Fill{token, "https://example.com/", "3/0123456789abcdef0123456789abcdef"},
      Request::Save{token, "https://example.com/", kAwkward, secret(kAwkward)},
      Request::Keys{token},
      Request::Vaults{token},
      Request::Lock{token},
      Request::Show{ShowPage::Home},
      Request::Show{ShowPage::Device},
      Request::PasskeyCreate{token, "12/0/r1", "https://example.com", std::nullopt, create},
      Request::PasskeyCreate{
          token, "12/0/r1", "https://a.example.com", "https://example.com",
          CreateOptions{.challenge = "Yw", .rp_name = "E", .user_id = "dQ", .user_name = "u"}},
      Request::PasskeyGet{token, "1/2/3", "https://example.com", "https://top.example", get},
      Request::PasskeyGet{token, "1/2/3", "https://example.com", std::nullopt, get_plain},
      Request::PasskeyCancel{token, "1/2/3"},
      Request::Passkeys{token, "https://example.com", std::nullopt},
      Request::Passkeys{token, "https://example.com", "example.com"},
      Request::PasskeyUse{token, "https://example.com", std::nullopt, get, "aWQx"},
  };
}

inline std::vector<Response> sample_responses() {
  // Empty and absent are kept apart on purpose: vault "s3" has a zero and an empty secret where
  // "s1" has nullopt, so a codec that drops empty values fails the comparison. Logins likewise
  // comes once with no matches and once with two. The number in Keys is the largest that fits in
  // 32 unsigned bits, which a signed 32-bit reader could not hold.
  return {
      Response::Hello{HelloState::Unpaired},
      Response::Hello{HelloState::Locked},
      Response::Hello{HelloState::Unlocked},
      Response::Paired{},
      Response::Refused{},
      Response::Logins{},
      Response::Logins{{Match{"1", kAwkward, "u", ""}, Match{"0/ab", "T", "", "Shared"}}},
      Response::Fill{kAwkward, secret(kAwkward), std::nullopt},
      Response::Fill{"u", secret("p"), secret("012345")},
      Response::Asked{},
      Response::Known{},
      Response::Locked{},
      Response::Unpaired{},
      Response::NotFound{},
      Response::NotRunning{},
      Response::Keys{4294967295u, secret("0100000001000000" + std::string(64, 'f'))},
      Response::Vaults{{VaultKeys{"s1", "Home", std::nullopt, std::nullopt, std::nullopt},
                        VaultKeys{"s2", kAwkward, 2, secret("02"), secret("03")},
                        VaultKeys{"s3", "Work", 0, secret(""), std::nullopt}}},
      Response::Shown{},
      Response::Error{"not a request: " + kAwkward},
      Response::PasskeyCreated{CreatedCredential{"aQ", "Yw", "YQ", "YXU", "cGs"}},
      Response::PasskeyAsserted{AssertedCredential{"aQ", "Yw", "YXU", "c2ln", "dWg"}},
      Response::PasskeyDeclined{},
      Response::PasskeyFailed{"NotAllowedError", kAwkward},
      Response::Passkeys{{PasskeyMatch{"aQ", "u", "", ""}, PasskeyMatch{"ag", "v", "V", "S"}}},
      Response::Cancelled{},
  };
}

}  // namespace tovarn::agent::samples
