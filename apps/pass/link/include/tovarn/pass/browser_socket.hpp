#pragma once
// The hub's browser socket: the Unix socket through which tovarn-pass-bridge and tovarn-notes
// reach the window. Binding it doubles as the single-instance test. Once spawned, one detached
// thread accepts and one detached thread serves each connection; each decoded request goes to
// the window thread as a PendingRequest with an answer channel of its own, and the window's
// event loop is woken to answer it. Nothing here is locked: the threads share only channels and
// the wake-up function.
//
// How long a connection waits for the window (`answer_wait`): 180 s for most requests; for
// passkey-create and passkey-get the page's timeout clamped to 30..600 s (300 s without one)
// plus 10 s; keys and vaults without limit, as subscriptions that get every answer the window
// sends until it drops every copy of `reply`. A request that is dropped unanswered, or not
// answered in time, gets {"type":"error","message":"tovarn-pass did not answer"}; an answer
// after that goes nowhere.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <variant>

#include "tovarn/agent/messages.hpp"
#include "tovarn/agent/socket.hpp"
#include "tovarn/base/channel.hpp"
#include "tovarn/base/io.hpp"
#include "tovarn/base/result.hpp"

namespace tovarn::pass {

// Posts a wake-up into the window's event loop; false once the loop has ended. Called from any
// connection thread at any time, also after the loop has ended.
using Wake = std::function<bool()>;

// One decoded request on its way to the window thread, which owns it once taken off the queue.
struct PendingRequest {
  // Where the answer goes; for keys and vaults every later answer too. Copies may be kept: the
  // connection listens as long as one exists.
  base::Sender<agent::Response> reply;
  agent::Request request;

  // Sends the answer and gives the request up. A connection that stopped waiting drops the
  // answer without a word.
  void answer(agent::Response response) &&;
};

class BrowserSocket {
 public:
  // Another hub listens at the path; the socket file is left as it is.
  struct AnotherHub {};
  using Bound = std::variant<BrowserSocket, AnotherHub>;

  // Makes the path's folder (0700 less the umask, an existing one left as it is), replaces a
  // file at the path on which nobody listens (a stale socket or any other file), binds and
  // listens, and sets the socket file to 0600 whatever the umask.
  [[nodiscard]] static base::Result<Bound, std::error_code> bind(const std::filesystem::path& path);

  // Starts the detached accepting thread and gives the window the receiving end of the request
  // queue. Connections made before it waited in the socket's backlog.
  [[nodiscard]] static base::Receiver<PendingRequest> spawn(BrowserSocket listener, Wake wake);

  // The accepting thread's body: never returns. A failed accept is logged (an identical failure
  // at most once a second) and, unless it was only interrupted or the peer gave up, the next
  // accept waits 100 ms, so running out of descriptors does not spin.
  static void accept_loop(base::UniqueFd listener, base::Sender<PendingRequest> queue,
                          std::shared_ptr<const Wake> wake);
  // One connection's thread: serves it and logs its error.
  static void connection_thread(base::UniqueFd connection, base::Sender<PendingRequest> queue,
                                std::shared_ptr<const Wake> wake);
  // Serves one connection until the peer closes it, the window is gone or an error ends it.
  [[nodiscard]] static base::Result<void, agent::protocol::SocketError> serve(
      base::UniqueFd connection, const base::Sender<PendingRequest>& queue, const Wake& wake);

  [[nodiscard]] static base::Result<std::optional<agent::protocol::Payload>,
                                    agent::protocol::SocketError>
  read_frame(int connection) {
    return agent::protocol::read_frame(connection);
  }
  [[nodiscard]] static base::Result<void, agent::protocol::SocketError> write_frame(
      int connection, std::span<const std::uint8_t> payload) {
    return agent::protocol::write_frame(connection, payload);
  }

  // How long a connection waits for the window's answer to `request`; none for a subscription.
  [[nodiscard]] static std::optional<std::chrono::milliseconds> answer_wait(
      const agent::Request& request);

  [[nodiscard]] int fd() const { return listener_.get(); }

 private:
  explicit BrowserSocket(base::UniqueFd listener) : listener_(std::move(listener)) {}
  base::UniqueFd listener_;
};

}  // namespace tovarn::pass
