// tovarn-pass-bridge: the browser's native-messaging host. It relays each message from standard
// input to the hub's local socket and the hub's answer back, byte for byte, without reading the
// JSON inside; when the hub cannot be reached it answers the not-running message itself.

#include <fmt/format.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "tovarn/agent/socket.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/base/io.hpp"

namespace tovarn::pass {
namespace {
namespace bridge {

namespace protocol = agent::protocol;
using protocol::Payload;
using protocol::SocketError;

// The one answer the bridge makes itself, as the hub's writer would write it.
constexpr std::string_view kNotRunning = R"({"type":"not-running"})";

constexpr int kStdin = 0;
constexpr int kStdout = 1;

void report(const std::string& text) {
  std::string line = fmt::format("tovarn-pass-bridge: {}\n", text);
  std::fputs(line.c_str(), stderr);
}

// Standard output behind a buffer of 8192 bytes, emptied after every message.
class Output {
 public:
  [[nodiscard]] base::Result<void, std::error_code> write(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > buffer_.size() - used_) {
      TOVARN_TRY_VOID(flush());
      // Too long for the whole buffer: straight through.
      if (bytes.size() >= buffer_.size()) return base::write_all(kStdout, bytes);
    }
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {};
  }

  [[nodiscard]] base::Result<void, std::error_code> flush() {
    std::span<const std::uint8_t> pending(buffer_.data(), used_);
    used_ = 0;
    return base::write_all(kStdout, pending);
  }

  ~Output() { base::wipe(buffer_); }

 private:
  std::array<std::uint8_t, 8192> buffer_{};
  std::size_t used_ = 0;
};

// Core dumps would hold the logins that pass through.
base::Result<void, std::error_code> forbid_dumps() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  return {};
}

// A message, or nothing at the end of the input (also within the four length bytes).
base::Result<std::optional<Payload>, SocketError> read_browser_message() {
  return protocol::read_frame(kStdin);
}

// An answer; a hub that closes before the whole length is a failure here, not an end.
base::Result<Payload, std::string> read_hub_answer(int hub) {
  auto frame = protocol::read_frame(hub);
  if (!frame) return std::unexpected(to_string(frame.error()));
  if (!*frame) return std::unexpected(std::string("tovarn-pass closed the connection"));
  return std::move(**frame);
}

base::Result<void, std::string> write_browser_message(Output& out,
                                                      std::span<const std::uint8_t> bytes) {
  auto header = protocol::frame_header(bytes.size());
  if (!header) return std::unexpected(to_string(header.error()));
  auto written = out.write(*header);
  if (written) written = out.write(bytes);
  if (written) written = out.flush();
  if (!written) return std::unexpected(base::io_text(written.error()));
  return {};
}

// One exchange with the hub over `hub`, connecting first when there is no connection.
base::Result<Payload, std::string> ask_hub(base::UniqueFd& hub, const std::filesystem::path& path,
                                           std::span<const std::uint8_t> message) {
  if (!hub) {
    auto connected = protocol::connect_socket(path);
    if (!connected) return std::unexpected(base::io_text(connected.error()));
    hub = std::move(*connected);
  }
  if (auto sent = protocol::write_frame(hub.get(), message); !sent)
    return std::unexpected(to_string(sent.error()));
  return read_hub_answer(hub.get());
}

}  // namespace bridge

int bridge_main() {
  // A browser or hub that has gone makes a write fail, not the process end.
  std::signal(SIGPIPE, SIG_IGN);

  std::optional<bridge::Output> out;
  base::UniqueFd hub;
  auto fatal = [&](const std::string& text) {
    hub.reset();
    if (out) (void)out->flush();
    bridge::report(text);
    return 1;
  };

  if (auto protected_ = bridge::forbid_dumps(); !protected_)
    return fatal(fmt::format("could not protect this process's memory: {}",
                             base::io_text(protected_.error())));
  auto path = agent::protocol::socket_path();
  if (!path) return fatal(to_string(path.error()));
  out.emplace();

  for (;;) {
    auto message = bridge::read_browser_message();
    if (!message)
      return fatal(fmt::format("reading from the browser: {}", to_string(message.error())));
    if (!*message) {
      hub.reset();
      (void)out->flush();
      return 0;
    }
    auto answer = bridge::ask_hub(hub, *path, **message);
    std::span<const std::uint8_t> reply;
    if (answer) {
      reply = *answer;
    } else {
      bridge::report(answer.error());
      hub.reset();  // the next message connects anew
      reply = {reinterpret_cast<const std::uint8_t*>(bridge::kNotRunning.data()),
               bridge::kNotRunning.size()};
    }
    if (auto written = bridge::write_browser_message(*out, reply); !written)
      return fatal(fmt::format("writing to the browser: {}", written.error()));
  }
}

}  // namespace
}  // namespace tovarn::pass

int main() {
  return tovarn::pass::bridge_main();
}
