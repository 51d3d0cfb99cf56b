#pragma once
// The connection worker: one background thread per Server page. It holds the page's one
// connection to the server, carries out the page's requests (each answered with Done) and
// refreshes the server's status after every request and whenever `wait` passes without one.
// Every reply is followed by waking the hub's loop. It opens no store; it reads and writes only
// the server's config folder (device key, pinned key, address and name files).
//
//   auto [requests, replies] = worker::spawn(dirs.config, [ui] { return ui.wake(); });
//   (void)requests.send(ConnectionRequest::Connect{"server.example:7710"});
//   ... on the hub's tick: while (auto reply = replies.try_recv()) apply(*reply);
//   Dropping `requests` ends the worker.
//
// The connection is kept across requests and refreshes. A server's refusal of a request keeps
// it; any other failure drops it, and the next refresh reopens it (announced by Connecting).

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tovarn/base/channel.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/client/client.hpp"
#include "tovarn/client/error.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/hub/connection.hpp"
#include "tovarn/proto/invite.hpp"

namespace tovarn::hub {

// Wakes the hub's loop from the worker; false once that loop has ended.
using Waker = std::function<bool()>;

inline constexpr std::chrono::seconds kRefreshWait{30};

// The account as read on the current connection; it lives and dies with the connection.
struct AccountInfo {
  std::string user;
  std::string device;
  std::string server_name;
  bool admin = false;  // cleared for the rest of the connection when the server refuses Users
};

// What the worker holds of the server between requests.
struct Session {
  std::optional<client::Connection> connection;
  std::optional<AccountInfo> account;
  // This worker pinned the server's key and no Status has told the page yet.
  bool pinned_untold = false;

  // Forgets the connection and the account read on it; the next refresh reconnects.
  void drop() {
    connection.reset();
    account.reset();
  }
};

namespace worker {

// The page's ends of a worker's two channels.
struct Ends {
  base::Sender<ConnectionRequest> requests;
  base::Receiver<ConnectionReply> replies;
};

// Starts the worker for the server whose config folder is `config_dir` on a detached thread,
// which ends by itself once the page lets go of either end or `wake` answers false. A thread
// that cannot start ends the program with "failed to spawn thread".
[[nodiscard]] Ends spawn(std::filesystem::path config_dir, Waker wake,
                         std::chrono::steady_clock::duration wait = kRefreshWait);
// The same, for a page whose worker start waited until the home window opened.
[[nodiscard]] Ends spawn_pending(std::filesystem::path config_dir, Waker wake,
                                 std::chrono::steady_clock::duration wait = kRefreshWait);

// The error's text, then ": " and the text of each cause in turn.
template <base::ErrorType E>
[[nodiscard]] std::string error_text(const E& error) {
  return base::error_chain(error);
}

// The text of a failed request. A server's refusal is its own text and keeps the connection;
// any other error drops the session and reads with its causes.
[[nodiscard]] std::string failure_text(Session& session, const client::ClientError& error);

// Unreachable for `address`, with the problem the error stands for.
[[nodiscard]] ConnectionReply unreachable(std::string address, const client::ClientError& error);

// Connects when the session has no connection (checking or pinning the server's key), then
// pings and reads the account (once per connection; a new server name goes into the name file),
// this user's devices, the users when an admin, and the shown user's devices when there are
// users. Gives Status, or Unreachable after dropping the session.
[[nodiscard]] ConnectionReply refresh(const client::ServerDirs& dirs, const std::string& address,
                                      Session& session,
                                      const std::optional<std::string>& shown_user);

// Redeems the invite on a connection of its own, pinning the server's key and recording its
// address and name: Joined, or Failed.
[[nodiscard]] ActionOutcome join(const client::ServerDirs& dirs, const proto::Invite& invite,
                                 std::string_view device_name);

// Each needs the session's connection and fails with "Not connected to the server" without one.
[[nodiscard]] ActionOutcome invite(Session& session);
[[nodiscard]] ActionOutcome revoke(Session& session, std::string_view device);
[[nodiscard]] ActionOutcome user_action(Session& session, const UserAction& action);

// The worker thread's body: takes requests until the page drops its sender, its reply receiver
// or `wake` answers false. `wait` is the longest pause without a request between refreshes.
void connection_worker(client::ServerDirs dirs, base::Receiver<ConnectionRequest> requests,
                       base::Sender<ConnectionReply> replies, Waker wake,
                       std::chrono::steady_clock::duration wait = kRefreshWait);

}  // namespace worker
}  // namespace tovarn::hub
