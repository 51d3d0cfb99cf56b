// Channel::receive against a server that says anything: the input is a script of what a server
// sends after a real handshake (both ends in this process), piece by piece. Nothing may crash or
// hang, and a body received whole holds no more memory than its own bytes.
//
// The script is a run of steps; each starts with a byte that picks it:
//   0 piece:   u16 n, then n bytes of plain text, sent as one encrypted frame;
//   1 filled:  u16 n, then one byte, sent as one encrypted frame of n copies of it;
//   2 raw:     u16 n, then n bytes written to the stream as they are;
//   3 message: u32 n (at most 256 KiB), then one byte, sent as a well-formed message of n copies.
// The stream ends after the last step, or once 1 MiB has gone out, which keeps each run short.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "tovarn/base/io.hpp"
#include "tovarn/proto/channel.hpp"
#include "tovarn/proto/noise.hpp"

namespace {

using namespace tovarn;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kServerSecret[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                            11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                            21, 22, 23, 24, 25, 26, 27, 28, 29};
constexpr std::uint8_t kDeviceSecret[32] = {99, 98, 97, 96, 95, 94, 93, 92, 91, 90, 89, 88,
                                            87, 86, 85, 84, 83, 82, 81, 80, 79, 78, 77};
constexpr std::size_t kMaxScriptedMessage = 256 << 10;
constexpr std::size_t kBudget = 1 << 20;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "channel fuzz: %s\n", what);
  std::abort();
}

// Runs one handshake message from `from` to `to`.
// Buffers are made once: filling 64 KiB anew for every message would be most of a run's time.
Bytes& scratch(int which) {
  static Bytes buffers[3] = {Bytes(proto::noise::kMaxMessage), Bytes(proto::noise::kMaxMessage),
                             Bytes(4 + proto::noise::kMaxMessage)};
  return buffers[which];
}

void step(proto::noise::HandshakeState& from, proto::noise::HandshakeState& to) {
  Bytes& message = scratch(0);
  Bytes& payload = scratch(1);
  auto n = from.write_message({}, message);
  if (!n || !to.read_message(std::span(message).first(*n), payload)) broken("handshake");
}

class Script {
 public:
  explicit Script(std::span<const std::uint8_t> input) : in_(input) {}

  // Plays the script to `fd` with the server's transport state, then ends the stream.
  void play(int fd, proto::noise::TransportState& server) {
    while (!in_.empty() && spent_ < kBudget) {
      auto op = take(1);
      if (op.empty()) break;
      bool sent = true;
      switch (op[0] % 4) {
        case 0:
          sent = frame(fd, server, take(number(2)));
          break;
        case 1: {
          static Bytes filled(proto::channel::kMaxPiece);
          auto n = std::min(number(2), filled.size());
          auto fill = take(1);
          std::memset(filled.data(), fill.empty() ? 0 : fill[0], n);
          sent = frame(fd, server, std::span(filled).first(n));
          break;
        }
        case 2:
          sent = bool(base::write_all(fd, take(number(2))));
          break;
        default: {
          auto n = std::min(number(4), kMaxScriptedMessage);
          auto fill = take(1);
          sent = message(fd, server, n, fill.empty() ? 0 : fill[0]);
          break;
        }
      }
      if (!sent) break;  // the receiver has given up
    }
    ::shutdown(fd, SHUT_WR);
  }

 private:
  std::span<const std::uint8_t> take(std::size_t n) {
    auto part = in_.first(std::min(n, in_.size()));
    in_ = in_.subspan(part.size());
    return part;
  }
  std::size_t number(std::size_t width) {
    std::size_t v = 0;
    auto bytes = take(width);
    for (std::size_t i = 0; i < bytes.size(); ++i) v |= std::size_t{bytes[i]} << (8 * i);
    return v;
  }
  bool frame(int fd, proto::noise::TransportState& server, std::span<const std::uint8_t> plain) {
    plain = plain.first(std::min(plain.size(), proto::channel::kMaxPiece));
    spent_ += plain.size();
    Bytes& out = scratch(2);  // the writer's alone while it runs
    auto n = server.write_message(plain, std::span(out).subspan(4));
    if (!n) broken("encrypt");
    for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(*n >> (8 * i));
    return bool(base::write_all(fd, std::span(out).first(4 + *n)));
  }
  bool message(int fd, proto::noise::TransportState& server, std::size_t n, std::uint8_t fill) {
    static Bytes plain(4 + kMaxScriptedMessage);
    for (std::size_t i = 0; i < 4; ++i) plain[i] = static_cast<std::uint8_t>(n >> (8 * i));
    std::memset(plain.data() + 4, fill, n);
    for (std::size_t at = 0; at < n + 4; at += proto::channel::kMaxPiece)
      if (!frame(fd, server, std::span(plain).subspan(at, n + 4 - at))) return false;
    return true;
  }

  std::span<const std::uint8_t> in_;
  std::size_t spent_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto device = proto::channel::noise_builder(kDeviceSecret).build_initiator();
  auto server = proto::channel::noise_builder(kServerSecret).build_responder();
  if (!device || !server) broken("build");
  step(*device, *server);
  step(*server, *device);
  step(*device, *server);
  auto server_transport = std::move(*server).into_transport();
  if (!server_transport) broken("split");

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) broken("socketpair");
  auto server_key = proto::noise::KeyPair::from_secret(kServerSecret).public_key;
  std::optional<proto::Channel> channel;
  {
    auto made =
        proto::Channel::from_handshake(proto::Socket(fds[0]), std::move(*device), server_key);
    if (!made) broken("transport");
    channel.emplace(std::move(*made));
  }

  std::thread writer([&] { Script(std::span(data, size)).play(fds[1], *server_transport); });
  for (;;) {
    auto body = channel->receive();
    if (!body || !*body) break;
    if ((*body)->capacity() != (*body)->size()) broken("a body holds more than its bytes");
  }
  channel.reset();  // a writer still sending sees the end
  writer.join();
  ::close(fds[1]);
  return 0;
}
