/*
 * Runs the hub's conversation with a server on a thread of its own. Requests arrive over one
 * channel and replies leave over another, with a wake of the hub after each reply sent. The loop
 * carries out a request, reports its outcome if it has one, and then refreshes the whole status;
 * when no request comes within the wait, it refreshes all the same. The session lives across
 * passes, so account details are read once per connection. An error that leaves the connection in
 * doubt drops it, and the next refresh opens a new one.
 */
#include "tovarn/hub/connection_worker.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/base/thread.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::hub::worker {

namespace {

constexpr std::string_view kNotConnected = "Not connected to the server";

proto::Role role_of(bool admin) {
  return admin ? proto::Role::Admin : proto::Role::Member;
}

// Tells a server that answered with an error from a failed conversation. After a refusal the
// connection can still be used, which is why read_status carries on after some of them.
bool refused(const client::ClientError& error) {
  return error.is<client::ClientError::Server>();
}

// A request that needs the server, on the session's connection: the outcome `done` makes of its
// result, or Failed.
template <class Call, class Done>
ActionOutcome on_connection(Session& session, Call&& call, Done&& done) {
  // Actions never connect by themselves; opening a connection is left to refresh. The request is
  // not kept for later either, so it has to be sent again once there is a connection.
  if (!session.connection) return ActionOutcome::Failed{std::string(kNotConnected)};
  auto result = call(*session.connection);
  if (!result) return ActionOutcome::Failed{failure_text(session, result.error())};
  // Calls that yield no value, such as revoke, get a `done` without arguments, since there is
  // nothing to move out of the result.
  if constexpr (std::is_void_v<typename decltype(result)::value_type>)
    return done();
  else
    return done(std::move(*result));
}

ActionOutcome invited(client::IssuedInvite issued, std::optional<std::string> user) {
  return ActionOutcome::Invited{std::move(issued.invite), std::move(user), issued.expires};
}

// The name file follows the server's name; it is left alone while they agree, since other
// workers and programs read it and write it too.
client::Result<void> keep_name(const client::ServerDirs& dirs, std::string_view server_name) {
  // The file holds the name trimmed, so that is what it is compared with.
  auto name = text::trim(server_name);
  // A blank name from the server never replaces a stored one.
  if (name.empty()) return {};
  TOVARN_TRY(stored, dirs.read_name());
  // With no stored name this falls through and writes one. A server name of " Home " against a
  // stored "Home" counts as equal, so nothing is written.
  if (stored && *stored == name) return {};
  return dirs.set_name(name);
}

// What a refresh reads once the connection is open.
client::Result<ServerStatus> read_status(const client::ServerDirs& dirs, const std::string& address,
                                         Session& session,
                                         const std::optional<std::string>& shown_user) {
  // The caller must have opened the connection; refresh does so just before.
  auto& connection = *session.connection;
  TOVARN_TRY(round_trip, connection.ping());
  if (!session.account) {
    TOVARN_TRY(account, connection.account());
    // A name that can't be read or written fails the whole refresh. session.account is still unset
    // at that point, so the details are not taken as read.
    TOVARN_TRY_VOID(keep_name(dirs, account.server_name));
    session.account =
        AccountInfo{std::move(account.user), std::move(account.device),
                    std::move(account.server_name), account.role == proto::Role::Admin};
  }
  TOVARN_TRY(devices, connection.devices());

  // Stays empty for members, and for an admin whose listing is refused.
  std::vector<proto::User> users;
  if (session.account->admin) {
    auto listed = connection.users();
    if (listed) {
      users = std::move(*listed);
    } else if (refused(listed.error())) {
      session.account->admin = false;  // not asked again on this connection
    } else {
      return std::unexpected(std::move(listed.error()));
    }
  }

  std::optional<ShownDevices> shown;
  // Another user's devices are asked for only when the user list came through, so only on an
  // admin's connection. If the server refuses this one request, `shown` stays empty and the rest
  // of the status still goes out.
  if (shown_user && !users.empty()) {
    auto theirs = connection.devices(*shown_user);
    if (theirs)
      shown = ShownDevices{*shown_user, std::move(*theirs)};
    else if (!refused(theirs.error()))
      return std::unexpected(std::move(theirs.error()));
  }

  // Read only now because the user listing above may have cleared `admin`; the status then reports
  // the corrected role.
  const auto& account = *session.account;
  return ServerStatus{
      .address = address,
      .welcome = connection.who(),
      .user = account.user,
      .device = account.device,
      .server_name = account.server_name,
      .admin = account.admin,
      .devices = std::move(devices),
      .users = std::move(users),
      .shown = std::move(shown),
      .round_trip = round_trip,
      .server_key = connection.server_key(),
      .pinned_now = session.pinned_untold,
  };
}

// Sends a reply and wakes the hub; false when nobody is listening any more.
bool tell(const base::Sender<ConnectionReply>& replies, const Waker& wake, ConnectionReply reply) {
  // The reply is queued before the wake, so the hub finds it when it looks. If sending fails, wake
  // is not called; a false from either one ends the worker.
  return replies.send(std::move(reply)) && wake();
}

// The page knows the worker's folder by its config path alone; the worker touches nothing of
// the data side.
client::ServerDirs dirs_of(const std::filesystem::path& config_dir) {
  // The last part of the path becomes the server's name: "servers/home" gives "home". A path
  // ending in a slash would give an empty name.
  return client::ServerDirs{config_dir.filename().string(), config_dir, {}};
}

}  // namespace

std::string failure_text(Session& session, const client::ClientError& error) {
  // A refusal is a complete answer, so the session stays open and the server's own words are
  // shown.
  if (auto server = error.get_if<client::ClientError::Server>()) return server->message;
  // The connection may be mid-conversation; only a fresh one is safe to use again.
  session.drop();
  return error_text(error);
}

ConnectionReply unreachable(std::string address, const client::ClientError& error) {
  // Picks out the causes that have a problem kind of their own; the rest become Failed with the
  // error's text. A key mismatch sits one level down, inside the protocol error, and carries both
  // the pinned and the presented key.
  auto problem = [&]() -> ConnectProblem {
    if (error.is<client::ClientError::UnknownDevice>()) return ConnectProblem::UnknownDevice{};
    if (error.is<client::ClientError::Disabled>()) return ConnectProblem::Disabled{};
    if (auto p = error.proto())
      if (auto mismatch = p->get_if<proto::ProtoError::ServerKeyMismatch>())
        return ConnectProblem::KeyMismatch{mismatch->pinned, mismatch->presented};
    return ConnectProblem::Failed{error_text(error)};
  }();
  return ConnectionReply::Unreachable{std::move(address), std::move(problem)};
}

ConnectionReply refresh(const client::ServerDirs& dirs, const std::string& address,
                        Session& session, const std::optional<std::string>& shown_user) {
  if (!session.connection) {
    auto connected = dirs.connect(address);
    if (!connected) return unreachable(address, connected.error());
    session.connection.emplace(std::move(connected->connection));
    // Account details belong to one connection. Clearing them makes read_status ask again, which
    // also picks up a changed role or server name.
    session.account.reset();
    // Kept until a Status carries it: a refresh that fails after pinning must not lose it.
    session.pinned_untold = session.pinned_untold || connected->pinned_now;
  }
  // Any error from here drops the session, even a refusal of a request the status can't do
  // without. The next pass then starts with a new connection.
  auto status = read_status(dirs, address, session, shown_user);
  if (!status) {
    session.drop();
    return unreachable(address, status.error());
  }
  // Cleared only after read_status has copied it into the status, so a pin is reported once.
  session.pinned_untold = false;
  return std::move(*status);
}

ActionOutcome join(const client::ServerDirs& dirs, const proto::Invite& invite,
                   std::string_view device_name) {
  // Works through the folder and the invite's address, without the worker's session, so it needs
  // no open connection.
  auto redeemed = dirs.join(invite, device_name);
  if (!redeemed) return ActionOutcome::Failed{error_text(redeemed.error())};
  return ActionOutcome::Joined{invite.address, invite.name, std::move(redeemed->user),
                               std::move(redeemed->device)};
}

ActionOutcome invite(Session& session) {
  return on_connection(
      session, [](client::Connection& c) { return c.invite(); },
      [](client::IssuedInvite issued) { return invited(std::move(issued), std::nullopt); });
}

ActionOutcome revoke(Session& session, std::string_view device) {
  // No user is named here, unlike in RevokeDevice, which passes one along with the device.
  return on_connection(
      session, [&](client::Connection& c) { return c.revoke(std::nullopt, device); },
      [&]() -> ActionOutcome { return ActionOutcome::Revoked{std::string(device)}; });
}

ActionOutcome user_action(Session& session, const UserAction& action) {
  // Wraps a text as the argument-free `done` that on_connection expects. The text is put together
  // before the call is made, but is used only if the call succeeds.
  auto message = [](std::string text) {
    return [text = std::move(text)]() -> ActionOutcome { return ActionOutcome::Message{text}; };
  };
  return std::visit(
      base::Overloaded{
          [&](const UserAction::AddUser& a) {
            return on_connection(
                session,
                [&](client::Connection& c) -> client::Result<client::IssuedInvite> {
                  // The user has to exist before being invited, so a failed add_user ends the call
                  // here and no invite is asked for.
                  TOVARN_TRY_VOID(c.add_user(a.name, role_of(a.admin)));
                  return c.invite(a.name);
                },
                [&](client::IssuedInvite issued) { return invited(std::move(issued), a.name); });
          },
          [&](const UserAction::RenameUser& a) {
            return on_connection(
                session,
                [&](client::Connection& c) { return c.rename_user(a.old_name, a.new_name); },
                message(fmt::format("Renamed {} to {}", a.old_name, a.new_name)));
          },
          [&](const UserAction::SetRole& a) {
            return on_connection(
                session,
                [&](client::Connection& c) { return c.set_role(a.name, role_of(a.admin)); },
                message(fmt::format("{} is {} now", a.name, a.admin ? "an admin" : "a member")));
          },
          [&](const UserAction::SetEnabled& a) {
            // The field says disabled although the action is named SetEnabled: true shuts the user
            // out, false lets them in again.
            return on_connection(
                session, [&](client::Connection& c) { return c.set_disabled(a.name, a.disabled); },
                message(a.disabled ? fmt::format("Disabled {}: their devices are refused", a.name)
                                   : fmt::format("Enabled {}", a.name)));
          },
          [&](const UserAction::RemoveUser& a) {
            return on_connection(
                session, [&](client::Connection& c) { return c.remove_user(a.name); },
                message(fmt::format("Removed {0}, their devices and their data. tovarn pass gives "
                                    "the shared logins a new key and lists the passwords {0} "
                                    "knew.",
                                    a.name)));
          },
          [&](const UserAction::InviteFor& a) {
            return on_connection(
                session, [&](client::Connection& c) { return c.invite(a.name); },
                [&](client::IssuedInvite issued) { return invited(std::move(issued), a.name); });
          },
          [&](const UserAction::RevokeDevice& a) {
            return on_connection(
                session, [&](client::Connection& c) { return c.revoke(a.user, a.device); },
                message(fmt::format("Revoked {}/{}", a.user, a.device)));
          },
      },
      action.kind);
}

void connection_worker(client::ServerDirs dirs, base::Receiver<ConnectionRequest> requests,
                       base::Sender<ConnectionReply> replies, Waker wake,
                       std::chrono::steady_clock::duration wait) {
  // These three are the worker's whole memory between passes. They live on its own stack, so no
  // lock is needed.
  std::optional<std::string> address;
  std::optional<std::string> shown_user;
  Session session;

  for (;;) {
    // Running out of time is not an end: only a closed channel returns, and a timeout goes on to
    // the periodic refresh below.
    auto request = requests.recv_for(wait);
    if (!request && request.error() == base::RecvError::Disconnected) return;

    if (request) {
      // The outcome of a request that has one; Connect and ShowDevicesOf only steer the refresh.
      auto outcome =
          std::visit(base::Overloaded{
                         [&](ConnectionRequest::Connect& r) -> std::optional<ActionOutcome> {
                           address = std::move(r.address);
                           // The old connection goes even if the address is the same, so Connect
                           // also serves as a forced reconnect.
                           session.drop();
                           return std::nullopt;
                         },
                         [&](ConnectionRequest::Join& r) -> std::optional<ActionOutcome> {
                           auto joined = join(dirs, r.invite, r.device_name);
                           // A failed join leaves the previous address and session as they were,
                           // and the refresh below carries on with them.
                           if (joined.is<ActionOutcome::Joined>()) {
                             address = r.invite.address;
                             session.drop();
                           }
                           return joined;
                         },
                         [&](ConnectionRequest::Invite&) -> std::optional<ActionOutcome> {
                           return invite(session);
                         },
                         [&](ConnectionRequest::Revoke& r) -> std::optional<ActionOutcome> {
                           return revoke(session, r.device);
                         },
                         [&](ConnectionRequest::ShowDevicesOf& r) -> std::optional<ActionOutcome> {
                           shown_user = std::move(r.user);
                           return std::nullopt;
                         },
                         [&](ConnectionRequest::Users& r) -> std::optional<ActionOutcome> {
                           // The shown user follows a rename or removal whatever the server
                           // answers.
                           if (auto rename = r.action.get_if<UserAction::RenameUser>()) {
                             // Changed before the action runs, so the refresh in this same pass
                             // already asks under the new name. The name is copied, not moved,
                             // because user_action still needs it.
                             if (shown_user == rename->old_name) shown_user = rename->new_name;
                           } else if (auto remove = r.action.get_if<UserAction::RemoveUser>()) {
                             if (shown_user == remove->name) shown_user.reset();
                           }
                           return user_action(session, r.action);
                         },
                     },
                     request->kind);
      // The outcome goes out before the refresh, so the hub need not wait for a slow server to
      // learn it.
      if (outcome && !tell(replies, wake, ConnectionReply::Done{std::move(*outcome)})) return;
    }

    // Until a Connect or a successful Join gives an address there is nothing to refresh, so the
    // worker just waits again.
    if (!address) continue;
    // Announced only when a connection has to be opened. After an action that broke the session,
    // the hub thus gets Done, then Connecting, then the refresh's result; a periodic refresh on an
    // open connection sends its result alone.
    if (!session.connection && !tell(replies, wake, ConnectionReply::Connecting{*address})) return;
    if (!tell(replies, wake, refresh(dirs, *address, session, shown_user))) return;
  }
}

Ends spawn(std::filesystem::path config_dir, Waker wake, std::chrono::steady_clock::duration wait) {
  // The worker keeps the receiving end of requests and the sending end of replies; the caller gets
  // the opposite two. The worker ends when the request channel disconnects or a reply can no
  // longer be delivered.
  auto [request_sender, request_receiver] = base::channel<ConnectionRequest>();
  auto [reply_sender, reply_receiver] = base::channel<ConnectionReply>();
  // Detached: it may sit in a network wait of up to half a minute, and nobody waits for that.
  base::start_worker("tovarn-hub",
                     [dirs = dirs_of(config_dir), requests = std::move(request_receiver),
                      replies = std::move(reply_sender), wake = std::move(wake), wait]() mutable {
                       // The worker owns everything it uses, so it can outlive the caller. Moving
                       // the captures out is why the lambda is mutable.
                       connection_worker(std::move(dirs), std::move(requests), std::move(replies),
                                         std::move(wake), wait);
                     });
  return Ends{std::move(request_sender), std::move(reply_receiver)};
}

Ends spawn_pending(std::filesystem::path config_dir, Waker wake,
                   std::chrono::steady_clock::duration wait) {
  // Same as spawn: the thread starts at once and idles until it is given an address.
  return spawn(std::move(config_dir), std::move(wake), wait);
}

}  // namespace tovarn::hub::worker
