// Reading the hub's answers, and how an answer reads in a failure text.
#include <fmt/format.h>

#include "tovarn/base/error.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/notes_app/hub_link.hpp"

namespace tovarn::notes_app::hub_link {

// Hands the bytes to the protocol decoder and passes its error on unchanged. The assertion stops
// the build if kAnswerDepth moves away from 127, the depth the golden table pins with 127 levels
// read and 128 refused.
base::Result<agent::Response, agent::MessageError> read_answer(
    std::span<const std::uint8_t> bytes) {
  // The socket's own reader already reads answers by these rules and to this depth.
  static_assert(kAnswerDepth == 127);
  return agent::protocol::decode_response(bytes);
}

// Takes an answer held as text, such as the JSON literals in the tests, and relies on the same
// decoder name, so there are no reading rules of its own here.
base::Result<agent::Response, agent::MessageError> read_answer(std::string_view bytes) {
  return agent::protocol::decode_response(bytes);
}

namespace {

// Printed in place of a secret. The formatting code below is given this mark and not the value, so
// a failure text that ends up on stderr or in the window carries no key or password.
constexpr std::string_view kSecret = "<secret>";

// Rust-like debug forms: records as `Name { field: value, ... }`, lists in brackets, optional
// values as None or Some(value), texts quoted.
std::string show(const std::string& s) {
  return base::debug_quoted(s);
}
std::string show(std::uint32_t n) {
  return std::to_string(n);
}
// The switch has no default, so a compiler that checks enum switches can point out a state added
// later. The "?" is reached by a value outside the three enumerators.
std::string show(agent::HelloState s) {
  switch (s) {
    case agent::HelloState::Unpaired:
      return "Unpaired";
    case agent::HelloState::Locked:
      return "Locked";
    case agent::HelloState::Unlocked:
      return "Unlocked";
  }
  return "?";
}
// A generation of 1 reads as Some(1), an unset one as None. The show overload for a plain number
// has to stand above this template, because argument-dependent lookup finds nothing for built-in
// types.
template <class T>
std::string show_optional(const std::optional<T>& v) {
  return v ? fmt::format("Some({})", show(*v)) : "None";
}
// Tells whether a secret is there without reading it: Some(<secret>) or None.
std::string show_secret(const std::optional<base::SecretString>& v) {
  return v ? fmt::format("Some({})", kSecret) : "None";
}
// Doubled braces are how fmt writes a literal brace; single ones are placeholders.
std::string show(const agent::Match& m) {
  return fmt::format("Match {{ id: {}, title: {}, username: {}, server: {} }}", show(m.id),
                     show(m.title), show(m.username), show(m.server));
}
std::string show(const agent::PasskeyMatch& m) {
  return fmt::format("PasskeyMatch {{ id: {}, user_name: {}, display_name: {}, server: {} }}",
                     show(m.id), show(m.user_name), show(m.display_name), show(m.server));
}
// The generation is shown in clear next to the hidden keyrings, so a text can still tell which
// generation an entry claimed.
std::string show(const agent::VaultKeys& v) {
  return fmt::format(
      "VaultKeys {{ server: {}, name: {}, generation: {}, keyring: {}, shared: {} }}",
      show(v.server), show(v.name), show_optional(v.generation), show_secret(v.keyring),
      show_secret(v.shared));
}
std::string show(const agent::CreatedCredential& c) {
  return fmt::format(
      "CreatedCredential {{ id: {}, client_data_json: {}, attestation_object: {}, "
      "authenticator_data: {}, public_key: {} }}",
      show(c.id), show(c.client_data_json), show(c.attestation_object), show(c.authenticator_data),
      show(c.public_key));
}
std::string show(const agent::AssertedCredential& c) {
  return fmt::format(
      "AssertedCredential {{ id: {}, client_data_json: {}, authenticator_data: {}, signature: {}, "
      "user_handle: {} }}",
      show(c.id), show(c.client_data_json), show(c.authenticator_data), show(c.signature),
      show(c.user_handle));
}
// The show overloads for the element types must stay above this template. Those types live in the
// agent namespace, so a lookup at instantiation would not search this one for an overload declared
// further down.
template <class T>
std::string show(const std::vector<T>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The separator goes before each element but the first, so an empty list gives [] and two
    // elements give [a, b].
    if (i > 0) out += ", ";
    out += show(list[i]);
  }
  return out + "]";
}

}  // namespace

std::string debug_form(const agent::Response& answer) {
  using R = agent::Response;
  // std::visit needs a callable for each kind, so a new kind of answer does not compile until it
  // has a form here. It also needs one common return type, which is why the lambdas that return a
  // bare literal spell out std::string.
  return std::visit(
      base::Overloaded{
          [](const R::Hello& a) { return fmt::format("Hello {{ state: {} }}", show(a.state)); },
          [](const R::Paired&) -> std::string { return "Paired"; },
          [](const R::Refused&) -> std::string { return "Refused"; },
          [](const R::Logins& a) { return fmt::format("Logins {{ logins: {} }}", show(a.logins)); },
          [](const R::Fill& a) {
            // A password is part of each Fill, so the bare mark is enough; the totp may be
            // missing, and the form shows which it is.
            return fmt::format("Fill {{ username: {}, password: {}, totp: {} }}", show(a.username),
                               kSecret, show_secret(a.totp));
          },
          [](const R::Asked&) -> std::string { return "Asked"; },
          [](const R::Known&) -> std::string { return "Known"; },
          [](const R::Locked&) -> std::string { return "Locked"; },
          [](const R::Unpaired&) -> std::string { return "Unpaired"; },
          [](const R::NotFound&) -> std::string { return "NotFound"; },
          [](const R::NotRunning&) -> std::string { return "NotRunning"; },
          [](const R::Keys& a) {
            return fmt::format("Keys {{ generation: {}, keyring: {} }}", a.generation, kSecret);
          },
          [](const R::Vaults& a) { return fmt::format("Vaults {{ vaults: {} }}", show(a.vaults)); },
          [](const R::Shown&) -> std::string { return "Shown"; },
          [](const R::Error& a) { return fmt::format("Error {{ message: {} }}", show(a.message)); },
          [](const R::PasskeyCreated& a) {
            return fmt::format("PasskeyCreated {{ credential: {} }}", show(a.credential));
          },
          [](const R::PasskeyAsserted& a) {
            return fmt::format("PasskeyAsserted {{ credential: {} }}", show(a.credential));
          },
          [](const R::PasskeyDeclined&) -> std::string { return "PasskeyDeclined"; },
          [](const R::PasskeyFailed& a) {
            return fmt::format("PasskeyFailed {{ name: {}, message: {} }}", show(a.name),
                               show(a.message));
          },
          [](const R::Passkeys& a) {
            return fmt::format("Passkeys {{ passkeys: {} }}", show(a.passkeys));
          },
          [](const R::Cancelled&) -> std::string { return "Cancelled"; },
      },
      answer.kind);
}

}  // namespace tovarn::notes_app::hub_link
