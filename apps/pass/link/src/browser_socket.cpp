#include "tovarn/pass/browser_socket.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "accept_failures.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/base/thread.hpp"

namespace tovarn::pass {
namespace {

namespace protocol = agent::protocol;
using protocol::SocketError;
using std::chrono::milliseconds;

constexpr const char* kNoAnswer = "tovarn-pass did not answer";

std::error_code last_error() {
  return {errno, std::system_category()};
}

// One line, written in one piece, so the lines of several threads do not mix.
void log_line(const std::string& what, const std::string& text) {
  std::string line = fmt::format("tovarn-pass: {}: {}\n", what, text);
  std::fputs(line.c_str(), stderr);
}

// Each missing folder down to `folder` with 0700 (less the umask); existing ones stay as they are.
base::Result<void, std::error_code> make_folders(const std::filesystem::path& folder) {
  std::filesystem::path so_far;
  for (const auto& part : folder) {
    so_far /= part;
    if (::mkdir(so_far.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error());
  }
  return {};
}

milliseconds passkey_wait(const std::optional<std::uint64_t>& timeout) {
  using std::chrono::seconds;
  milliseconds page = seconds(300);
  if (timeout) page = milliseconds(std::clamp<std::uint64_t>(*timeout, 30'000, 600'000));
  return page + seconds(10);
}

agent::Response error_answer(std::string message) {
  return agent::Response::Error{std::move(message)};
}

base::Result<void, SocketError> write_answer(int connection, const agent::Response& answer) {
  auto bytes = protocol::encode_response(answer);
  return BrowserSocket::write_frame(connection, bytes);
}

}  // namespace

void PendingRequest::answer(agent::Response response) && {
  PendingRequest self = std::move(*this);
  // A connection that no longer waits has dropped its end; the answer goes with it.
  (void)self.reply.send(std::move(response));
}

base::Result<BrowserSocket::Bound, std::error_code> BrowserSocket::bind(
    const std::filesystem::path& path) {
  if (path.has_parent_path()) TOVARN_TRY_VOID(make_folders(path.parent_path()));

  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (auto live = protocol::connect_socket(path)) return Bound(AnotherHub{});
    // Nobody listens: a stale socket, or some other file in our place.
    if (::unlink(path.c_str()) != 0) return std::unexpected(last_error());
  }

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path)
    return std::unexpected(std::error_code(ENAMETOOLONG, std::system_category()));
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(last_error());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::unexpected(last_error());
  // The kernel lowers this to its own largest backlog.
  if (::listen(fd.get(), INT_MAX) != 0) return std::unexpected(last_error());
  if (::chmod(path.c_str(), 0600) != 0) return std::unexpected(last_error());
  return Bound(BrowserSocket(std::move(fd)));
}

base::Receiver<PendingRequest> BrowserSocket::spawn(BrowserSocket listener, Wake wake) {
  auto [queue, requests] = base::channel<PendingRequest>();
  auto shared = std::make_shared<const Wake>(std::move(wake));
  auto started =
      base::try_start_detached([listener = std::move(listener.listener_), queue = std::move(queue),
                                shared = std::move(shared)]() mutable {
        accept_loop(std::move(listener), std::move(queue), std::move(shared));
      });
  // Without the thread the hub runs without its socket; clients see no hub.
  if (!started) log_line("browser socket", base::io_text(started.error()));
  return std::move(requests);
}

void BrowserSocket::accept_loop(base::UniqueFd listener, base::Sender<PendingRequest> queue,
                                std::shared_ptr<const Wake> wake) {
  AcceptFailures failures;
  for (;;) {
    base::UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      std::error_code error = last_error();
      if (failures.should_write(error, AcceptFailures::Clock::now()))
        log_line("browser socket", base::io_text(error));
      if (AcceptFailures::pause_after(error)) std::this_thread::sleep_for(AcceptFailures::kPause);
      continue;
    }
    auto started =
        base::try_start_detached([connection = std::move(connection), queue, wake]() mutable {
          connection_thread(std::move(connection), queue, wake);
        });
    // The connection was moved into the refused thread's function and is closed with it.
    if (!started) log_line("browser socket", base::io_text(started.error()));
  }
}

void BrowserSocket::connection_thread(base::UniqueFd connection, base::Sender<PendingRequest> queue,
                                      std::shared_ptr<const Wake> wake) {
  if (auto served = serve(std::move(connection), queue, *wake); !served)
    log_line("browser connection", base::error_chain(served.error()));
}

std::optional<milliseconds> BrowserSocket::answer_wait(const agent::Request& request) {
  if (auto create = request.get_if<agent::Request::PasskeyCreate>())
    return passkey_wait(create->options.timeout);
  if (auto get = request.get_if<agent::Request::PasskeyGet>())
    return passkey_wait(get->options.timeout);
  if (request.is<agent::Request::Keys>() || request.is<agent::Request::Vaults>())
    return std::nullopt;
  return std::chrono::seconds(180);
}

base::Result<void, SocketError> BrowserSocket::serve(base::UniqueFd connection,
                                                     const base::Sender<PendingRequest>& queue,
                                                     const Wake& wake) {
  for (;;) {
    TOVARN_TRY(frame, read_frame(connection.get()));
    if (!frame) return {};  // the peer closed between frames

    auto request = protocol::decode_request(*frame);
    frame.reset();
    if (!request) {
      TOVARN_TRY_VOID(write_answer(connection.get(),
                                   error_answer("not a request: " + to_string(request.error()))));
      continue;
    }

    std::optional<milliseconds> wait = answer_wait(*request);
    auto [reply, answers] = base::channel<agent::Response>();
    if (!queue.send(PendingRequest{std::move(reply), std::move(*request)})) return {};
    if (!wake()) return {};

    if (!wait) {
      // A subscription: every answer the window sends, until it drops every copy of `reply`.
      // Nothing more is read from the peer.
      while (auto answer = answers.recv()) TOVARN_TRY_VOID(write_answer(connection.get(), *answer));
      return {};
    }

    auto answer = answers.recv_for(*wait);
    // Dropping `answers` now sends a late answer nowhere.
    { auto gone = std::move(answers); }
    TOVARN_TRY_VOID(write_answer(connection.get(), answer ? *answer : error_answer(kNoAnswer)));
  }
}

}  // namespace tovarn::pass
