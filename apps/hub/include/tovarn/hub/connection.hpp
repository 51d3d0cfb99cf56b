#pragma once
// What a Server page and its connection worker say to each other: the page's requests (join,
// invite, revoke, administer users, which address and whose devices) and the worker's replies
// (connecting, the server's status, why it cannot be reached, the outcome of a request).
//
//   page.send(ConnectionRequest::Users{UserAction::SetRole{"bob", true}});
//   ... later, without waiting: ConnectionReply::Done{ActionOutcome::Message{"bob is an admin
//   now"}}

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/base/one_of.hpp"
#include "tovarn/proto/invite.hpp"
#include "tovarn/proto/messages.hpp"
#include "tovarn/proto/public_key.hpp"

namespace tovarn::hub {

// An administrator's step on the server's users; each names the user it acts on.
namespace user_action {
struct AddUser {  // then an invitation for the new user's first device
  std::string name;
  bool admin = false;
  TOVARN_EQ(AddUser);
};
struct RenameUser {
  std::string old_name;
  std::string new_name;
  TOVARN_EQ(RenameUser);
};
struct SetRole {
  std::string name;
  bool admin = false;
  TOVARN_EQ(SetRole);
};
struct SetEnabled {
  std::string name;
  bool disabled = false;
  TOVARN_EQ(SetEnabled);
};
struct RemoveUser {  // with their devices and data
  std::string name;
  TOVARN_EQ(RemoveUser);
};
struct InviteFor {  // an invitation for a further device of that user
  std::string name;
  TOVARN_EQ(InviteFor);
};
struct RevokeDevice {
  std::string user;
  std::string device;
  TOVARN_EQ(RevokeDevice);
};
}  // namespace user_action

struct UserAction : base::OneOf<user_action::AddUser, user_action::RenameUser, user_action::SetRole,
                                user_action::SetEnabled, user_action::RemoveUser,
                                user_action::InviteFor, user_action::RevokeDevice> {
  using AddUser = user_action::AddUser;
  using RenameUser = user_action::RenameUser;
  using SetRole = user_action::SetRole;
  using SetEnabled = user_action::SetEnabled;
  using RemoveUser = user_action::RemoveUser;
  using InviteFor = user_action::InviteFor;
  using RevokeDevice = user_action::RevokeDevice;
  using OneOf::OneOf;
};

// From the page to its worker.
namespace connection_request {
struct Connect {  // the server's address from now on; the next refresh connects to it
  std::string address;
  TOVARN_EQ(Connect);
};
struct Join {
  proto::Invite invite;  // decoded from the code the user typed
  std::string device_name;
  TOVARN_EQ(Join);
};
struct Invite {  // a code for a further device of this device's user
  TOVARN_EQ(Invite);
};
struct Revoke {  // one of this user's devices
  std::string device;
  TOVARN_EQ(Revoke);
};
struct ShowDevicesOf {  // none: only this user's own devices
  std::optional<std::string> user;
  TOVARN_EQ(ShowDevicesOf);
};
struct Users {
  UserAction action;
  TOVARN_EQ(Users);
};
}  // namespace connection_request

struct ConnectionRequest
    : base::OneOf<connection_request::Connect, connection_request::Join, connection_request::Invite,
                  connection_request::Revoke, connection_request::ShowDevicesOf,
                  connection_request::Users> {
  using Connect = connection_request::Connect;
  using Join = connection_request::Join;
  using Invite = connection_request::Invite;
  using Revoke = connection_request::Revoke;
  using ShowDevicesOf = connection_request::ShowDevicesOf;
  using Users = connection_request::Users;
  using OneOf::OneOf;
};

// Why a refresh found no usable connection.
namespace connect_problem {
struct UnknownDevice {  // the server does not know this device
  TOVARN_EQ(UnknownDevice);
};
struct KeyMismatch {
  proto::PublicKey pinned;
  proto::PublicKey presented;
  TOVARN_EQ(KeyMismatch);
};
struct Disabled {  // this device's user is disabled
  TOVARN_EQ(Disabled);
};
struct Failed {  // the error and its causes
  std::string text;
  TOVARN_EQ(Failed);
};
}  // namespace connect_problem

struct ConnectProblem : base::OneOf<connect_problem::UnknownDevice, connect_problem::KeyMismatch,
                                    connect_problem::Disabled, connect_problem::Failed> {
  using UnknownDevice = connect_problem::UnknownDevice;
  using KeyMismatch = connect_problem::KeyMismatch;
  using Disabled = connect_problem::Disabled;
  using Failed = connect_problem::Failed;
  using OneOf::OneOf;
};

// How a Join, Invite, Revoke or Users request ended.
namespace action_outcome {
struct Joined {
  std::string address;      // the invite's
  std::string server_name;  // the invite's; may be empty
  std::string user;         // as the server admitted the device
  std::string device;
  TOVARN_EQ(Joined);
};
struct Invited {
  proto::Invite invite;
  std::optional<std::string> user;  // none: a further device of this device's user
  std::uint64_t expires = 0;        // ms since 1970, as the server gave it
  TOVARN_EQ(Invited);
};
struct Revoked {
  std::string device;
  TOVARN_EQ(Revoked);
};
struct Message {  // a finished administrator's step, worded for the user
  std::string text;
  TOVARN_EQ(Message);
};
struct Failed {  // the server's refusal alone, or the error and its causes
  std::string text;
  TOVARN_EQ(Failed);
};
}  // namespace action_outcome

struct ActionOutcome
    : base::OneOf<action_outcome::Joined, action_outcome::Invited, action_outcome::Revoked,
                  action_outcome::Message, action_outcome::Failed> {
  using Joined = action_outcome::Joined;
  using Invited = action_outcome::Invited;
  using Revoked = action_outcome::Revoked;
  using Message = action_outcome::Message;
  using Failed = action_outcome::Failed;
  using OneOf::OneOf;
};

// Another user's devices, as an administrator opened them.
struct ShownDevices {
  std::string user;
  std::vector<proto::Device> devices;
  TOVARN_EQ(ShownDevices);
};

// The picture of the server after a successful refresh.
struct ServerStatus {
  std::string address;
  std::string welcome;  // how the server named this device in its greeting
  // The account: this device's user and name, and the server's name (may be empty).
  std::string user;
  std::string device;
  std::string server_name;
  bool admin = false;  // cleared, until the next connection, once the server refuses the users
  std::vector<proto::Device> devices;      // this user's
  std::vector<proto::User> users;          // empty unless `admin`
  std::optional<ShownDevices> shown;       // none without a shown user, or when refused
  std::chrono::nanoseconds round_trip{0};  // of this refresh's ping
  proto::PublicKey server_key;             // as the server presented it
  bool pinned_now = false;                 // this worker just pinned `server_key`
  TOVARN_EQ(ServerStatus);
};

// From the worker to its page, in this order of variants.
namespace connection_reply {
struct Connecting {  // a refresh opens the connection first
  std::string address;
  TOVARN_EQ(Connecting);
};
using Status = ServerStatus;
struct Unreachable {  // a refresh failed
  std::string address;
  ConnectProblem problem;
  TOVARN_EQ(Unreachable);
};
struct Done {
  ActionOutcome outcome;
  TOVARN_EQ(Done);
};
}  // namespace connection_reply

struct ConnectionReply : base::OneOf<connection_reply::Connecting, connection_reply::Status,
                                     connection_reply::Unreachable, connection_reply::Done> {
  using Connecting = connection_reply::Connecting;
  using Status = connection_reply::Status;
  using Unreachable = connection_reply::Unreachable;
  using Done = connection_reply::Done;
  using OneOf::OneOf;
};

}  // namespace tovarn::hub
