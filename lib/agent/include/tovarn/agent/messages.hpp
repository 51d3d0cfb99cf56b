#pragma once
// The messages of the hub's local socket: what the browser extension (through the bridge) and
// tovarn-notes ask, and what the hub answers. One message is one JSON object in UTF-8 whose
// member `type` names the variant; the variant's fields are the object's other members.
//
// Writing: compact JSON, no white space anywhere, `type` first, then the fields in the order
// they are declared below; optional members that are none (and the few members said to be left
// out when empty) are not written. Texts escape `"` and `\`, write \b \f \n \r \t, \u00XX for
// the other characters below 0x20, and everything else (the slash and non-ASCII included) as it
// is. The writers never fail.
//
// Reading is strict and its error texts are fixed, because they go back to the peer:
//   - exactly one JSON value; only space, tab, LF and CR may stand around it ("trailing
//     characters"); nesting deeper than 128 is refused (127 for answers);
//   - the value must be an object (a request written as an array is refused as an invalid
//     type); `type` may stand anywhere in it, must be a string, and must come once;
//   - faults of the object as a whole carry " at line L column C" (L from 1, C the bytes read
//     on that line); faults in the variant's fields carry no position;
//   - members that are no field of the variant are ignored, whatever they hold and however
//     often; a field given twice is refused ("duplicate field `url`"); of several missing
//     required fields the first in declaration order is named ("missing field `url`");
//   - required fields must be present and not null; optional ones may be absent or null (none);
//     defaulted ones may be absent (default) but not null;
//   - numbers must be whole: a fraction or exponent is "invalid type: floating point `1.5`,
//     expected u64", a negative `timeout` "invalid value: integer `-1`, expected u64".
//
// Tokens, passwords, one-time codes and keyrings are secrets and live in zeroing buffers, also
// on the way in (a string is decoded straight into its field's buffer) and out (the encoders
// give zeroing bytes).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"

namespace tovarn::agent {

// ---- requests ---------------------------------------------------------------------------------

// The hub page that `show` brings forward; written "home" and "device".
enum class ShowPage : std::uint8_t { Home, Device };

// A page's options for a new passkey. Byte values are base64url without padding.
struct CreateOptions {
  std::string challenge;
  std::optional<std::string> rp_id{};  // none: the origin's host
  std::string rp_name;
  std::string user_id;  // the user handle
  std::string user_name;
  std::string display_name{};              // defaulted: empty
  std::vector<std::int64_t> algorithms{};  // defaulted: empty; COSE numbers, preferred first
  std::vector<std::string> exclude{};      // defaulted: empty; credential ids
  std::optional<std::uint64_t> timeout{};  // ms
  friend bool operator==(const CreateOptions&, const CreateOptions&) = default;
};

// A page's options for a passkey sign-in.
struct GetOptions {
  std::string challenge;
  std::optional<std::string> rp_id{};
  std::vector<std::string> allow{};  // defaulted: empty, meaning any credential
  std::optional<std::uint64_t> timeout{};
  friend bool operator==(const GetOptions&, const GetOptions&) = default;
};

// Each request's fields in wire order. A token is the 64 hex digits of a pairing.
namespace requests {
struct Hello {                              // "hello"
  std::optional<base::SecretString> token;  // none while the browser is not paired; written null
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Pair {  // "pair"
  base::SecretString token;
  std::string browser;
  friend bool operator==(const Pair&, const Pair&) = default;
};
struct Logins {  // "logins"
  base::SecretString token;
  std::string url;
  friend bool operator==(const Logins&, const Logins&) = default;
};
struct Fill {  // "fill"
  base::SecretString token;
  std::string url;
  std::string id;  // a row id of an earlier logins answer
  friend bool operator==(const Fill&, const Fill&) = default;
};
struct Save {  // "save"
  base::SecretString token;
  std::string url;
  std::string username;
  base::SecretString password;
  friend bool operator==(const Save&, const Save&) = default;
};
struct Keys {  // "keys"
  base::SecretString token;
  friend bool operator==(const Keys&, const Keys&) = default;
};
struct Vaults {  // "vaults"
  base::SecretString token;
  friend bool operator==(const Vaults&, const Vaults&) = default;
};
struct Lock {  // "lock"
  base::SecretString token;
  friend bool operator==(const Lock&, const Lock&) = default;
};
struct Show {                      // "show"; carries no token
  ShowPage page = ShowPage::Home;  // defaulted; not written when Home
  friend bool operator==(const Show&, const Show&) = default;
};
struct PasskeyCreate {  // "passkey-create"
  base::SecretString token;
  std::string request;  // the extension's name for the request: "tab/frame/name"
  std::string origin;
  std::optional<std::string> top_origin{};
  CreateOptions options;
  friend bool operator==(const PasskeyCreate&, const PasskeyCreate&) = default;
};
struct PasskeyGet {  // "passkey-get"
  base::SecretString token;
  std::string request;
  std::string origin;
  std::optional<std::string> top_origin{};
  GetOptions options;
  friend bool operator==(const PasskeyGet&, const PasskeyGet&) = default;
};
struct PasskeyCancel {  // "passkey-cancel"
  base::SecretString token;
  std::string request;  // the request it ends
  friend bool operator==(const PasskeyCancel&, const PasskeyCancel&) = default;
};
struct Passkeys {  // "passkeys"
  base::SecretString token;
  std::string origin;
  std::optional<std::string> rp_id{};
  friend bool operator==(const Passkeys&, const Passkeys&) = default;
};
struct PasskeyUse {  // "passkey-use"
  base::SecretString token;
  std::string origin;
  std::optional<std::string> top_origin{};
  GetOptions options;
  std::string id;  // the credential id of a row of an earlier passkeys answer
  friend bool operator==(const PasskeyUse&, const PasskeyUse&) = default;
};
}  // namespace requests

// A request, in the variants' declaration order (the index is the variant's number).
struct Request : base::OneOf<requests::Hello, requests::Pair, requests::Logins, requests::Fill,
                             requests::Save, requests::Keys, requests::Vaults, requests::Lock,
                             requests::Show, requests::PasskeyCreate, requests::PasskeyGet,
                             requests::PasskeyCancel, requests::Passkeys, requests::PasskeyUse> {
  using Hello = requests::Hello;
  using Pair = requests::Pair;
  using Logins = requests::Logins;
  using Fill = requests::Fill;
  using Save = requests::Save;
  using Keys = requests::Keys;
  using Vaults = requests::Vaults;
  using Lock = requests::Lock;
  using Show = requests::Show;
  using PasskeyCreate = requests::PasskeyCreate;
  using PasskeyGet = requests::PasskeyGet;
  using PasskeyCancel = requests::PasskeyCancel;
  using Passkeys = requests::Passkeys;
  using PasskeyUse = requests::PasskeyUse;
  using OneOf::OneOf;
  friend bool operator==(const Request&, const Request&) = default;
};

// ---- answers ----------------------------------------------------------------------------------

// Written "unpaired", "locked", "unlocked".
enum class HelloState : std::uint8_t { Unpaired, Locked, Unlocked };

// One login row of a logins answer.
struct Match {
  std::string id;
  std::string title;
  std::string username;
  std::string server{};  // not written when empty; absent reads as empty
  friend bool operator==(const Match&, const Match&) = default;
};

// One stored passkey of a passkeys answer.
struct PasskeyMatch {
  std::string id;  // credential id, base64url
  std::string user_name;
  std::string display_name{};  // not written when empty; absent reads as empty
  std::string server{};        // likewise
  friend bool operator==(const PasskeyMatch&, const PasskeyMatch&) = default;
};

// One server's keys. `generation` and `keyring` come together when its vault is unlocked; a
// locked vault's entry has only `server` and `name`. Keyrings are lowercase hex of the
// keyring's encoding.
struct VaultKeys {
  std::string server;  // the server's folder name
  std::string name;    // for display
  std::optional<std::uint32_t> generation{};
  std::optional<base::SecretString> keyring{};
  std::optional<base::SecretString> shared{};  // the server's shared keyring, when the hub holds it
  friend bool operator==(const VaultKeys&, const VaultKeys&) = default;
};

// All base64url.
struct CreatedCredential {
  std::string id;
  std::string client_data_json;
  std::string attestation_object;
  std::string authenticator_data;
  std::string public_key;  // DER
  friend bool operator==(const CreatedCredential&, const CreatedCredential&) = default;
};

// All base64url.
struct AssertedCredential {
  std::string id;
  std::string client_data_json;
  std::string authenticator_data;
  std::string signature;
  std::string user_handle;
  friend bool operator==(const AssertedCredential&, const AssertedCredential&) = default;
};

namespace responses {
struct Hello {  // "hello"
  HelloState state = HelloState::Unpaired;
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Paired {  // "paired"
  friend bool operator==(const Paired&, const Paired&) = default;
};
struct Refused {  // "refused"
  friend bool operator==(const Refused&, const Refused&) = default;
};
struct Logins {  // "logins"
  std::vector<Match> logins;
  friend bool operator==(const Logins&, const Logins&) = default;
};
struct Fill {  // "fill"
  std::string username;
  base::SecretString password;
  std::optional<base::SecretString> totp{};  // not written when none
  friend bool operator==(const Fill&, const Fill&) = default;
};
struct Asked {  // "asked"
  friend bool operator==(const Asked&, const Asked&) = default;
};
struct Known {  // "known"
  friend bool operator==(const Known&, const Known&) = default;
};
struct Locked {  // "locked"
  friend bool operator==(const Locked&, const Locked&) = default;
};
struct Unpaired {  // "unpaired"
  friend bool operator==(const Unpaired&, const Unpaired&) = default;
};
struct NotFound {  // "not-found"
  friend bool operator==(const NotFound&, const NotFound&) = default;
};
struct NotRunning {  // "not-running"; only the bridge writes it
  friend bool operator==(const NotRunning&, const NotRunning&) = default;
};
struct Keys {  // "keys"; both members always written
  std::uint32_t generation = 0;
  base::SecretString keyring;
  friend bool operator==(const Keys&, const Keys&) = default;
};
struct Vaults {  // "vaults"
  std::vector<VaultKeys> vaults;
  friend bool operator==(const Vaults&, const Vaults&) = default;
};
struct Shown {  // "shown"
  friend bool operator==(const Shown&, const Shown&) = default;
};
struct Error {  // "error"; also the answer to a request that does not decode
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};
struct PasskeyCreated {  // "passkey-created"
  CreatedCredential credential;
  friend bool operator==(const PasskeyCreated&, const PasskeyCreated&) = default;
};
struct PasskeyAsserted {  // "passkey-asserted"
  AssertedCredential credential;
  friend bool operator==(const PasskeyAsserted&, const PasskeyAsserted&) = default;
};
struct PasskeyDeclined {  // "passkey-declined"
  friend bool operator==(const PasskeyDeclined&, const PasskeyDeclined&) = default;
};
struct PasskeyFailed {  // "passkey-failed": the DOM error's name and message for the page
  std::string name;
  std::string message;
  friend bool operator==(const PasskeyFailed&, const PasskeyFailed&) = default;
};
struct Passkeys {  // "passkeys"
  std::vector<PasskeyMatch> passkeys;
  friend bool operator==(const Passkeys&, const Passkeys&) = default;
};
struct Cancelled {  // "cancelled"
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
}  // namespace responses

// An answer, in the variants' declaration order.
struct Response
    : base::OneOf<responses::Hello, responses::Paired, responses::Refused, responses::Logins,
                  responses::Fill, responses::Asked, responses::Known, responses::Locked,
                  responses::Unpaired, responses::NotFound, responses::NotRunning, responses::Keys,
                  responses::Vaults, responses::Shown, responses::Error, responses::PasskeyCreated,
                  responses::PasskeyAsserted, responses::PasskeyDeclined, responses::PasskeyFailed,
                  responses::Passkeys, responses::Cancelled> {
  using Hello = responses::Hello;
  using Paired = responses::Paired;
  using Refused = responses::Refused;
  using Logins = responses::Logins;
  using Fill = responses::Fill;
  using Asked = responses::Asked;
  using Known = responses::Known;
  using Locked = responses::Locked;
  using Unpaired = responses::Unpaired;
  using NotFound = responses::NotFound;
  using NotRunning = responses::NotRunning;
  using Keys = responses::Keys;
  using Vaults = responses::Vaults;
  using Shown = responses::Shown;
  using Error = responses::Error;
  using PasskeyCreated = responses::PasskeyCreated;
  using PasskeyAsserted = responses::PasskeyAsserted;
  using PasskeyDeclined = responses::PasskeyDeclined;
  using PasskeyFailed = responses::PasskeyFailed;
  using Passkeys = responses::Passkeys;
  using Cancelled = responses::Cancelled;
  using OneOf::OneOf;
  // A passkey request's failure as the page's DOM error: its name and message.
  static Response passkey_failed(std::string name, std::string message) {
    return PasskeyFailed{std::move(name), std::move(message)};
  }
  friend bool operator==(const Response&, const Response&) = default;
};

// ---- reading faults ---------------------------------------------------------------------------

namespace message_error {
// The message as a whole does not read: malformed JSON, a value that is no object, a fault of
// `type`, trailing characters. `line` counts from 1; `column` is the bytes read on that line
// when the fault was noticed (0 before the first).
struct Malformed {
  std::string text;
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const Malformed&, const Malformed&) = default;
};
// The variant's fields do not read: a missing or repeated field, a value of the wrong kind.
struct BadField {
  std::string text;
  friend bool operator==(const BadField&, const BadField&) = default;
};
}  // namespace message_error

// Why a message does not read. Its text is what the hub answers after "not a request: ".
struct MessageError : base::ErrorVariant<message_error::Malformed, message_error::BadField> {
  using Malformed = message_error::Malformed;
  using BadField = message_error::BadField;
  using ErrorVariant::ErrorVariant;
};

// "{text} at line {} column {}" for Malformed, the bare text for BadField.
std::string to_string(const MessageError& e);
std::optional<base::Cause> cause(const MessageError& e);

// ---- the codec --------------------------------------------------------------------------------

namespace protocol {

// One frame's payload. Neither reads beyond `bytes`; both are safe on any input.
[[nodiscard]] base::Result<Request, MessageError> decode_request(
    std::span<const std::uint8_t> bytes);
[[nodiscard]] base::Result<Request, MessageError> decode_request(std::string_view bytes);
[[nodiscard]] base::Result<Response, MessageError> decode_response(
    std::span<const std::uint8_t> bytes);
[[nodiscard]] base::Result<Response, MessageError> decode_response(std::string_view bytes);

// The compact JSON of a message. The bytes may hold a token, password or keyring, so they wipe
// themselves; the frame limit is the caller's to check.
[[nodiscard]] base::SecretBytes encode_request(const Request& request);
[[nodiscard]] base::SecretBytes encode_response(const Response& response);

}  // namespace protocol
}  // namespace tovarn::agent
