/*
 * Defines the closed sets of messages for both directions as tagged variants. A message
 * alternative is a plain struct with its wire tag in kTag; Message wraps the std::variant of them
 * and checks at compile time that tags and places agree, and Hello, Request and Response each
 * derive from one such Message. A Request is built by converting an alternative and goes out
 * through encode; a Hello or Response comes in through decode_exact and is then told apart with
 * tag, is or get_if. The records that messages carry decode from a wire::Input taken by reference,
 * so that they can be nested and follow one another in one message. Tags start again at 0 in each
 * of the three sets, so a byte means nothing until the reader knows which set it expects.
 */
#pragma once
// The messages a device and its server exchange: the server's greeting, the device's requests
// and the server's replies, with the records they carry. No message has a version byte: the
// first byte is the variant's tag. Records the device only receives have no encoder; records it
// only sends have no decoder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/proto/public_key.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::proto {

// The underlying type can hold 256 values but only two have names, so a raw byte cast to Role may
// be neither. Use decode_role for input.
enum class Role : std::uint8_t { Member = 0, Admin = 1 };

[[nodiscard]] wire::Decoded<Role> decode_role(wire::Input& in);
// "member", "admin"
std::string_view to_string(Role role);
// "a member", "an admin"
std::string_view with_article(Role role);

// A local change pushed to the server.
struct Change {
  ItemId id;
  std::uint64_t rev = 0;  // the server revision it is based on; 0 when the server has none
  bool deleted = false;   // then the body is empty
  wire::Bytes body;

  friend bool operator==(const Change&, const Change&) = default;
};

// An item as the server holds it.
struct Item {
  ItemId id;
  // The counterpart of Change::rev: a change made on top of this item names this revision as its
  // base.
  std::uint64_t rev = 0;
  std::uint64_t seq = 0;
  bool deleted = false;
  wire::Bytes body;
  std::uint64_t modified = 0;
  std::string device;

  [[nodiscard]] static wire::Decoded<Item> decode(wire::Input& in);
  friend bool operator==(const Item&, const Item&) = default;
};

// The server's answer to one pushed change. Accepted holds no item id, so the record alone does
// not tell which change it answers; reordering or dropping entries of PushResults::results loses
// that link.
struct PushResult {
  struct Accepted {
    std::uint64_t rev;
    std::uint64_t seq;
    friend bool operator==(const Accepted&, const Accepted&) = default;
  };
  struct Conflict {
    std::optional<Item> server;  // absent when the server holds no version
    friend bool operator==(const Conflict&, const Conflict&) = default;
  };
  // Accepted comes first, so a default-constructed PushResult holds Accepted with rev 0 and seq 0.
  // It must not stand for "no answer yet".
  std::variant<Accepted, Conflict> value;

  [[nodiscard]] static wire::Decoded<PushResult> decode(wire::Input& in);
  friend bool operator==(const PushResult&, const PushResult&) = default;
};

struct Account {
  std::string user;
  Role role = Role::Member;
  std::string device;
  std::string server_name;  // may be empty

  [[nodiscard]] static wire::Decoded<Account> decode(wire::Input& in);
  friend bool operator==(const Account&, const Account&) = default;
};

struct User {
  std::string name;
  Role role = Role::Member;
  bool disabled = false;
  // Fields are found by position, not by name: without reading this field and the next, decode
  // would leave the input in the middle of a record, and the next User of a list would start at
  // the wrong byte.
  std::uint64_t field4 = 0;  // read to keep the layout; no client uses it
  std::string field5;        // likewise

  [[nodiscard]] static wire::Decoded<User> decode(wire::Input& in);
  friend bool operator==(const User&, const User&) = default;
};

struct Device {
  std::string user;
  std::string name;
  PublicKey key;
  std::uint64_t added = 0;
  std::string added_by;
  // Absent is a state of its own and is not the same as 0.
  std::optional<std::uint64_t> last_seen;

  [[nodiscard]] static wire::Decoded<Device> decode(wire::Input& in);
  friend bool operator==(const Device&, const Device&) = default;
};

// Says whose padlock this is, so that a copy can be locked into it; MemberCopy repeats both fields
// and adds that copy.
struct PadlockEntry {
  std::string user;
  PublicKey padlock;

  [[nodiscard]] static wire::Decoded<PadlockEntry> decode(wire::Input& in);
  friend bool operator==(const PadlockEntry&, const PadlockEntry&) = default;
};

// The shared keyring locked into one member's padlock.
struct MemberCopy {
  std::string user;
  // Travels with the copy, so the record shows which padlock the copy was locked into and not only
  // whose it is.
  PublicKey padlock;
  wire::Bytes copy;

  friend bool operator==(const MemberCopy&, const MemberCopy&) = default;
};

struct WaitingMember {
  std::string user;
  std::uint64_t field2 = 0;  // passed on unread
  std::uint32_t field3 = 0;  // likewise

  [[nodiscard]] static wire::Decoded<WaitingMember> decode(wire::Input& in);
  friend bool operator==(const WaitingMember&, const WaitingMember&) = default;
};

// Has its own generation beside SharedKeyringInfo::generation. The two can differ, so compare them
// before treating the copy as current.
struct OwnCopy {
  std::uint32_t generation = 0;
  wire::Bytes copy;
  friend bool operator==(const OwnCopy&, const OwnCopy&) = default;
};

struct SharedKeyringInfo {
  // This and own_copy are separate optionals: either may be absent without the other, so check
  // both.
  std::optional<PublicKey> own_padlock;
  std::optional<OwnCopy> own_copy;
  std::uint32_t generation = 0;
  std::vector<PadlockEntry> padlocks;  // members still waiting for this generation
  bool replace_requested = false;
  std::vector<WaitingMember> waiting_members;

  [[nodiscard]] static wire::Decoded<SharedKeyringInfo> decode(wire::Input& in);
  friend bool operator==(const SharedKeyringInfo&, const SharedKeyringInfo&) = default;
};

// Holds the key itself, hence the SecretArray; MemberCopy::copy is a locked form and sits in plain
// wire::Bytes.
struct SharedKey {
  std::uint32_t generation = 0;
  base::SecretArray<32> key;
  friend bool operator==(const SharedKey&, const SharedKey&) = default;
};

namespace detail {
// Whether every alternative's tag is its place in the list: a list reordered by mistake fails to
// compile instead of changing what goes over the wire.
template <class... Alternatives, std::size_t... Index>
constexpr bool tags_are_places(std::index_sequence<Index...>) {
  // Walks both packs in step. Hello gives 0 == 0, 1 == 1, 2 == 2; with UnknownDevice and Disabled
  // swapped, the second test is 2 == 1 and the whole is false. The 8-bit tag is widened for the
  // comparison, so a place above 255 could not match by wrapping round.
  return ((Alternatives::kTag == Index) && ...);
}
}  // namespace detail

// Makes a message type out of its variant: the alternatives convert implicitly. Each alternative
// carries its wire tag as `kTag`, which the encoder writes and the decoder matches.
template <class... Alternatives>
struct Message {
  // Checked as soon as a message type derives from Message. A new alternative therefore goes at
  // the end of its list with the next number: 25 for Request, 15 for Response.
  static_assert(
      detail::tags_are_places<Alternatives...>(std::index_sequence_for<Alternatives...>{}),
      "an alternative's kTag differs from its place in the message's list");
  using Value = std::variant<Alternatives...>;
  // The constructor below rules out an implicit default constructor, so a message starts from an
  // alternative or from another message and is never empty at first.
  Value value;

  // Accepts exactly the listed types, after references and const are stripped. Without the
  // constraint this template would also win when a non-const Message is copied: A would be
  // Message&, a better match than the copy constructor's const reference, and the variant could
  // not be built from it.
  template <class A>
  requires(std::is_same_v<std::remove_cvref_t<A>, Alternatives> || ...) Message(A&& a)
      : value(std::forward<A>(a)) {}  // NOLINT: implicit by design

  // Reads the tag from the type of the held alternative. The static_assert makes it equal to
  // value.index().
  [[nodiscard]] std::uint8_t tag() const {
    return std::visit([](const auto& a) { return std::remove_cvref_t<decltype(a)>::kTag; }, value);
  }
  // A must be in this message's own list, or the call does not compile. Request::Invite and
  // Response::Invite are different types, so they cannot be mixed up here.
  template <class A>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<A>(value);
  }
  // Null when another alternative is held. The pointer leads into this message, so it must not
  // outlive it or an assignment to it; keep the decoded message in a variable instead of calling
  // this on a temporary.
  template <class A>
  [[nodiscard]] const A* get_if() const {
    return std::get_if<A>(&value);
  }
  friend bool operator==(const Message&, const Message&) = default;
};

namespace hello {
struct Welcome {
  static constexpr std::uint8_t kTag = 0;
  std::string who;  // the server's name for this device
  friend bool operator==(const Welcome&, const Welcome&) = default;
};
struct UnknownDevice {
  static constexpr std::uint8_t kTag = 1;
  friend bool operator==(const UnknownDevice&, const UnknownDevice&) = default;
};
struct Disabled {
  static constexpr std::uint8_t kTag = 2;
  friend bool operator==(const Disabled&, const Disabled&) = default;
};
}  // namespace hello

// The server's first message after the handshake.
struct Hello : Message<hello::Welcome, hello::UnknownDevice, hello::Disabled> {
  using Welcome = hello::Welcome;
  using UnknownDevice = hello::UnknownDevice;
  using Disabled = hello::Disabled;
  using Message::Message;

  // Takes the input by value, where the records' decode takes a reference so that the next field
  // can continue from there. Nothing follows a whole message.
  [[nodiscard]] static wire::Decoded<Hello> decode_exact(wire::Input bytes);
};

namespace request {
struct Ping {
  static constexpr std::uint8_t kTag = 0;
  // Pong has a field of the same name and width, so a reply can be compared with its ping.
  std::uint64_t nonce;
  TOVARN_EQ(Ping);
};
struct Push {
  static constexpr std::uint8_t kTag = 1;
  // The underscore is there because namespace is a keyword. The struct accepts any string; the
  // rule for valid names is in check_namespace.
  std::string namespace_;
  std::vector<Change> changes;
  TOVARN_EQ(Push);
};
struct Pull {
  static constexpr std::uint8_t kTag = 2;
  std::string namespace_;
  // No default value, unlike the numbers in the records above: a default-initialised Pull leaves
  // it indeterminate, so set it explicitly.
  std::uint64_t since;
  TOVARN_EQ(Pull);
};
// Tag 3 here but 4 for response::Account: requests and responses are numbered separately, so never
// take one's tag for the other's.
struct Account {
  static constexpr std::uint8_t kTag = 3;
  TOVARN_EQ(Account);
};
struct Devices {
  static constexpr std::uint8_t kTag = 4;
  // An absent user is distinct from an empty name. The same holds in Invite and Revoke.
  std::optional<std::string> user;
  TOVARN_EQ(Devices);
};
struct Invite {
  static constexpr std::uint8_t kTag = 5;
  std::optional<std::string> user;
  TOVARN_EQ(Invite);
};
struct Revoke {
  static constexpr std::uint8_t kTag = 6;
  std::optional<std::string> user;
  std::string device;
  TOVARN_EQ(Revoke);
};
struct Users {
  static constexpr std::uint8_t kTag = 7;
  TOVARN_EQ(Users);
};
struct AddUser {
  static constexpr std::uint8_t kTag = 8;
  std::string name;
  Role role;
  TOVARN_EQ(AddUser);
};
// Both fields are strings, so swapping the old and the new name still compiles.
struct RenameUser {
  static constexpr std::uint8_t kTag = 9;
  std::string name;
  std::string new_name;
  TOVARN_EQ(RenameUser);
};
struct SetRole {
  static constexpr std::uint8_t kTag = 10;
  std::string name;
  Role role;
  TOVARN_EQ(SetRole);
};
// Carries the wanted state and not a toggle, so one message serves both directions and a repeat
// asks for the same state.
struct SetDisabled {
  static constexpr std::uint8_t kTag = 11;
  std::string name;
  bool disabled;
  TOVARN_EQ(SetDisabled);
};
struct RemoveUser {
  static constexpr std::uint8_t kTag = 12;
  std::string name;
  TOVARN_EQ(RemoveUser);
};
// No program of this system sends it; it keeps its place in the numbering.
struct Allow {
  static constexpr std::uint8_t kTag = 13;
  std::string user;
  PublicKey key;
  std::string device;
  TOVARN_EQ(Allow);
};
// The last step of an invitation: response::Invite gives the inviting device a 16-byte secret, the
// invite code carries it as text, and the new device sends it back here.
struct Redeem {
  static constexpr std::uint8_t kTag = 14;
  base::SecretArray<16> secret;
  std::string device_name;
  TOVARN_EQ(Redeem);
};
// The same fields as Push; only the type and the tag differ, so choosing the wrong one compiles
// and changes just the first byte sent. PullShared and Pull are such a pair too.
struct PushShared {
  static constexpr std::uint8_t kTag = 15;
  std::string namespace_;
  std::vector<Change> changes;
  TOVARN_EQ(PushShared);
};
struct PullShared {
  static constexpr std::uint8_t kTag = 16;
  std::string namespace_;
  std::uint64_t since;
  TOVARN_EQ(PullShared);
};
struct SharedKeys {
  static constexpr std::uint8_t kTag = 17;
  TOVARN_EQ(SharedKeys);
};
struct UserNames {
  static constexpr std::uint8_t kTag = 18;
  TOVARN_EQ(UserNames);
};
// Unlike a Change, it has no base revision, and the message names no namespace.
struct SendToInbox {
  static constexpr std::uint8_t kTag = 19;
  std::string user;
  ItemId id;
  wire::Bytes body;
  TOVARN_EQ(SendToInbox);
};
// Has no user field, so the request cannot name whose padlock it sets.
struct SetPadlock {
  static constexpr std::uint8_t kTag = 20;
  PublicKey padlock;
  TOVARN_EQ(SetPadlock);
};
struct SharedKeyring {
  static constexpr std::uint8_t kTag = 21;
  TOVARN_EQ(SharedKeyring);
};
// The one generation applies to the whole list, since MemberCopy has none of its own. GiveCopies
// has the same fields and differs only by type and tag.
struct PublishKeyring {
  static constexpr std::uint8_t kTag = 22;
  std::uint32_t generation;
  std::vector<MemberCopy> copies;
  TOVARN_EQ(PublishKeyring);
};
struct GiveCopies {
  static constexpr std::uint8_t kTag = 23;
  std::uint32_t generation;
  std::vector<MemberCopy> copies;
  TOVARN_EQ(GiveCopies);
};
struct Padlocks {
  static constexpr std::uint8_t kTag = 24;
  TOVARN_EQ(Padlocks);
};
}  // namespace request

// From device to server.
struct Request
    : Message<request::Ping, request::Push, request::Pull, request::Account, request::Devices,
              request::Invite, request::Revoke, request::Users, request::AddUser,
              request::RenameUser, request::SetRole, request::SetDisabled, request::RemoveUser,
              request::Allow, request::Redeem, request::PushShared, request::PullShared,
              request::SharedKeys, request::UserNames, request::SendToInbox, request::SetPadlock,
              request::SharedKeyring, request::PublishKeyring, request::GiveCopies,
              request::Padlocks> {
  using Ping = request::Ping;
  using Push = request::Push;
  using Pull = request::Pull;
  using Account = request::Account;
  using Devices = request::Devices;
  using Invite = request::Invite;
  using Revoke = request::Revoke;
  using Users = request::Users;
  using AddUser = request::AddUser;
  using RenameUser = request::RenameUser;
  using SetRole = request::SetRole;
  using SetDisabled = request::SetDisabled;
  using RemoveUser = request::RemoveUser;
  using Allow = request::Allow;
  using Redeem = request::Redeem;
  using PushShared = request::PushShared;
  using PullShared = request::PullShared;
  using SharedKeys = request::SharedKeys;
  using UserNames = request::UserNames;
  using SendToInbox = request::SendToInbox;
  using SetPadlock = request::SetPadlock;
  using SharedKeyring = request::SharedKeyring;
  using PublishKeyring = request::PublishKeyring;
  using GiveCopies = request::GiveCopies;
  using Padlocks = request::Padlocks;
  using Message::Message;

  // Appends the tag and the fields. Never fails.
  void encode(wire::Bytes& out) const;
  // For requests such as Redeem, whose encoded form contains a secret: the other overload would
  // put that secret in an ordinary buffer.
  void encode(base::SecretBytes& out) const;
  // The number of bytes encode appends, found without copying anything.
  [[nodiscard]] std::size_t encoded_size() const;
};

namespace response {
struct Pong {
  static constexpr std::uint8_t kTag = 0;
  std::uint64_t nonce;
  TOVARN_EQ(Pong);
};
// Carries text only, so a caller can show the failure but has no code by which to tell causes
// apart.
struct Error {
  static constexpr std::uint8_t kTag = 1;
  std::string message;
  TOVARN_EQ(Error);
};
struct PushResults {
  static constexpr std::uint8_t kTag = 2;
  std::vector<PushResult> results;
  TOVARN_EQ(PushResults);
};
struct Items {
  static constexpr std::uint8_t kTag = 3;
  std::vector<Item> items;
  // Stands beside the seq inside each Item, so it is there even when items is empty.
  std::uint64_t seq;
  bool more;
  TOVARN_EQ(Items);
};
struct Account {
  static constexpr std::uint8_t kTag = 4;
  // The qualifier is needed: inside this struct plain Account means the struct itself, which is
  // incomplete here and cannot be its own member.
  proto::Account account;
  TOVARN_EQ(Account);
};
struct Users {
  static constexpr std::uint8_t kTag = 5;
  std::vector<User> users;
  TOVARN_EQ(Users);
};
struct Devices {
  static constexpr std::uint8_t kTag = 6;
  std::vector<Device> devices;
  TOVARN_EQ(Devices);
};
// Not yet a proto::Invite: that one also needs the address and the server's public key, which this
// reply does not hold.
struct Invite {
  static constexpr std::uint8_t kTag = 7;
  base::SecretArray<16> secret;
  std::uint64_t expires;
  std::string name;
  TOVARN_EQ(Invite);
};
struct Done {
  static constexpr std::uint8_t kTag = 8;
  TOVARN_EQ(Done);
};
struct Redeemed {
  static constexpr std::uint8_t kTag = 9;
  std::string user;
  std::string device;
  TOVARN_EQ(Redeemed);
};
struct SharedKeys {
  static constexpr std::uint8_t kTag = 10;
  std::vector<SharedKey> keys;
  TOVARN_EQ(SharedKeys);
};
struct Names {
  static constexpr std::uint8_t kTag = 11;
  std::vector<std::string> names;
  TOVARN_EQ(Names);
};
struct SharedKeyring {
  static constexpr std::uint8_t kTag = 12;
  // The record has no tag of its own; this wrapper supplies it, which leaves SharedKeyringInfo
  // free of message numbering.
  SharedKeyringInfo info;
  TOVARN_EQ(SharedKeyring);
};
struct Count {
  static constexpr std::uint8_t kTag = 13;
  std::uint32_t count;
  TOVARN_EQ(Count);
};
// Uses the same entries as SharedKeyringInfo::padlocks, but that list is limited to members still
// waiting for a generation, so the two are not interchangeable.
struct Padlocks {
  static constexpr std::uint8_t kTag = 14;
  std::vector<PadlockEntry> padlocks;
  TOVARN_EQ(Padlocks);
};
}  // namespace response

// From server to device.
struct Response : Message<response::Pong, response::Error, response::PushResults, response::Items,
                          response::Account, response::Users, response::Devices, response::Invite,
                          response::Done, response::Redeemed, response::SharedKeys, response::Names,
                          response::SharedKeyring, response::Count, response::Padlocks> {
  using Pong = response::Pong;
  using Error = response::Error;
  using PushResults = response::PushResults;
  using Items = response::Items;
  using Account = response::Account;
  using Users = response::Users;
  using Devices = response::Devices;
  using Invite = response::Invite;
  using Done = response::Done;
  using Redeemed = response::Redeemed;
  using SharedKeys = response::SharedKeys;
  using Names = response::Names;
  using SharedKeyring = response::SharedKeyring;
  using Count = response::Count;
  using Padlocks = response::Padlocks;
  using Message::Message;

  // One whole reply; bytes left over are TrailingBytes.
  [[nodiscard]] static wire::Decoded<Response> decode_exact(wire::Input bytes);
};

}  // namespace tovarn::proto
