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
#include <variant>
#include <vector>

#include "tovarn/proto/item.hpp"
#include "tovarn/proto/public_key.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::proto {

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
  std::uint64_t rev = 0;
  std::uint64_t seq = 0;
  bool deleted = false;
  wire::Bytes body;
  std::uint64_t modified = 0;
  std::string device;

  [[nodiscard]] static wire::Decoded<Item> decode(wire::Input& in);
  friend bool operator==(const Item&, const Item&) = default;
};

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
  std::optional<std::uint64_t> last_seen;

  [[nodiscard]] static wire::Decoded<Device> decode(wire::Input& in);
  friend bool operator==(const Device&, const Device&) = default;
};

struct PadlockEntry {
  std::string user;
  PublicKey padlock;

  [[nodiscard]] static wire::Decoded<PadlockEntry> decode(wire::Input& in);
  friend bool operator==(const PadlockEntry&, const PadlockEntry&) = default;
};

// The shared keyring locked into one member's padlock.
struct MemberCopy {
  std::string user;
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

struct OwnCopy {
  std::uint32_t generation = 0;
  wire::Bytes copy;
  friend bool operator==(const OwnCopy&, const OwnCopy&) = default;
};

struct SharedKeyringInfo {
  std::optional<PublicKey> own_padlock;
  std::optional<OwnCopy> own_copy;
  std::uint32_t generation = 0;
  std::vector<PadlockEntry> padlocks;  // members still waiting for this generation
  bool replace_requested = false;
  std::vector<WaitingMember> waiting_members;

  [[nodiscard]] static wire::Decoded<SharedKeyringInfo> decode(wire::Input& in);
  friend bool operator==(const SharedKeyringInfo&, const SharedKeyringInfo&) = default;
};

struct SharedKey {
  std::uint32_t generation = 0;
  SecretArray<32> key;
  friend bool operator==(const SharedKey&, const SharedKey&) = default;
};

// Makes a message type out of its variant: the alternatives convert implicitly.
template <class... Alternatives>
struct Message {
  using Value = std::variant<Alternatives...>;
  Value value;

  template <class A>
    requires(std::is_same_v<std::remove_cvref_t<A>, Alternatives> || ...)
  Message(A&& a) : value(std::forward<A>(a)) {}  // NOLINT: implicit by design

  [[nodiscard]] std::uint8_t tag() const { return static_cast<std::uint8_t>(value.index()); }
  template <class A>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<A>(value);
  }
  template <class A>
  [[nodiscard]] const A* get_if() const {
    return std::get_if<A>(&value);
  }
  friend bool operator==(const Message&, const Message&) = default;
};

namespace hello {
struct Welcome {
  std::string who;  // the server's name for this device
  friend bool operator==(const Welcome&, const Welcome&) = default;
};
struct UnknownDevice {
  friend bool operator==(const UnknownDevice&, const UnknownDevice&) = default;
};
struct Disabled {
  friend bool operator==(const Disabled&, const Disabled&) = default;
};
}  // namespace hello

// The server's first message after the handshake.
struct Hello : Message<hello::Welcome, hello::UnknownDevice, hello::Disabled> {
  using Welcome = hello::Welcome;
  using UnknownDevice = hello::UnknownDevice;
  using Disabled = hello::Disabled;
  using Message::Message;

  [[nodiscard]] static wire::Decoded<Hello> decode_exact(wire::Input bytes);
};

namespace request {
#define TOVARN_EQ(T) friend bool operator==(const T&, const T&) = default
struct Ping { std::uint64_t nonce; TOVARN_EQ(Ping); };
struct Push { std::string namespace_; std::vector<Change> changes; TOVARN_EQ(Push); };
struct Pull { std::string namespace_; std::uint64_t since; TOVARN_EQ(Pull); };
struct Account { TOVARN_EQ(Account); };
struct Devices { std::optional<std::string> user; TOVARN_EQ(Devices); };
struct Invite { std::optional<std::string> user; TOVARN_EQ(Invite); };
struct Revoke { std::optional<std::string> user; std::string device; TOVARN_EQ(Revoke); };
struct Users { TOVARN_EQ(Users); };
struct AddUser { std::string name; Role role; TOVARN_EQ(AddUser); };
struct RenameUser { std::string name; std::string new_name; TOVARN_EQ(RenameUser); };
struct SetRole { std::string name; Role role; TOVARN_EQ(SetRole); };
struct SetDisabled { std::string name; bool disabled; TOVARN_EQ(SetDisabled); };
struct RemoveUser { std::string name; TOVARN_EQ(RemoveUser); };
// Sent by the server's administration tool, never by this system; kept for the numbering.
struct Allow { std::string user; PublicKey key; std::string device; TOVARN_EQ(Allow); };
struct Redeem { SecretArray<16> secret; std::string device_name; TOVARN_EQ(Redeem); };
struct PushShared { std::string namespace_; std::vector<Change> changes; TOVARN_EQ(PushShared); };
struct PullShared { std::string namespace_; std::uint64_t since; TOVARN_EQ(PullShared); };
struct SharedKeys { TOVARN_EQ(SharedKeys); };
struct UserNames { TOVARN_EQ(UserNames); };
struct SendToInbox { std::string user; ItemId id; wire::Bytes body; TOVARN_EQ(SendToInbox); };
struct SetPadlock { PublicKey padlock; TOVARN_EQ(SetPadlock); };
struct SharedKeyring { TOVARN_EQ(SharedKeyring); };
struct PublishKeyring { std::uint32_t generation; std::vector<MemberCopy> copies; TOVARN_EQ(PublishKeyring); };
struct GiveCopies { std::uint32_t generation; std::vector<MemberCopy> copies; TOVARN_EQ(GiveCopies); };
struct Padlocks { TOVARN_EQ(Padlocks); };
}  // namespace request

// From device to server; the tag is the alternative's index.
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
  void encode(base::SecretBytes& out) const;
  // The number of bytes encode appends, found without copying anything.
  [[nodiscard]] std::size_t encoded_size() const;
};

namespace response {
struct Pong { std::uint64_t nonce; TOVARN_EQ(Pong); };
struct Error { std::string message; TOVARN_EQ(Error); };
struct PushResults { std::vector<PushResult> results; TOVARN_EQ(PushResults); };
struct Items { std::vector<Item> items; std::uint64_t seq; bool more; TOVARN_EQ(Items); };
struct Account { proto::Account account; TOVARN_EQ(Account); };
struct Users { std::vector<User> users; TOVARN_EQ(Users); };
struct Devices { std::vector<Device> devices; TOVARN_EQ(Devices); };
struct Invite { SecretArray<16> secret; std::uint64_t expires; std::string name; TOVARN_EQ(Invite); };
struct Done { TOVARN_EQ(Done); };
struct Redeemed { std::string user; std::string device; TOVARN_EQ(Redeemed); };
struct SharedKeys { std::vector<SharedKey> keys; TOVARN_EQ(SharedKeys); };
struct Names { std::vector<std::string> names; TOVARN_EQ(Names); };
struct SharedKeyring { SharedKeyringInfo info; TOVARN_EQ(SharedKeyring); };
struct Count { std::uint32_t count; TOVARN_EQ(Count); };
struct Padlocks { std::vector<PadlockEntry> padlocks; TOVARN_EQ(Padlocks); };
#undef TOVARN_EQ
}  // namespace response

// From server to device.
struct Response
    : Message<response::Pong, response::Error, response::PushResults, response::Items,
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
