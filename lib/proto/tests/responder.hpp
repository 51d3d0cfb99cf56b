#pragma once
// The server's end of a channel for tests: a Noise responder built from the same layer, which
// can also frame messages wrongly on purpose.

#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tovarn/proto/channel.hpp"
#include "tovarn/proto/noise.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::proto::testing {

inline constexpr std::uint8_t kServerSecret[32] = {
    0x4a, 0x3a, 0xcb, 0xfd, 0xb1, 0x63, 0xde, 0xc6, 0x51, 0xdf, 0xa3, 0x19, 0x4d, 0xec, 0xe6, 0x76,
    0xd4, 0x37, 0x02, 0x9c, 0x62, 0xa4, 0x08, 0xb4, 0xc5, 0xea, 0x91, 0x14, 0x24, 0x6e, 0x48, 0x93};
inline constexpr std::uint8_t kDeviceSecret[32] = {
    0xe6, 0x1e, 0xf9, 0x91, 0x9c, 0xde, 0x45, 0xdd, 0x5f, 0x82, 0x16, 0x64, 0x04, 0xbd, 0x08, 0xe3,
    0x8b, 0xce, 0xb5, 0xdf, 0xdf, 0xde, 0xd0, 0xa3, 0x4c, 0x8d, 0xf7, 0xed, 0x54, 0x22, 0x14, 0xd1};

inline PublicKey server_public() {
  return noise::KeyPair::from_secret(std::span<const std::uint8_t, 32>(kServerSecret)).public_key;
}

// A connected pair of stream sockets: one for the channel, one for the responder.
inline std::pair<Socket, Socket> socket_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    throw std::runtime_error("socketpair");
  return {Socket(fds[0]), Socket(fds[1])};
}

// Test-only failures are exceptions, turned into test failures by the callers' threads.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Responder {
 public:
  explicit Responder(Socket socket) : socket_(std::move(socket)) {}

  // Reads message 1 and answers with message 2 (carrying `payload`).
  void answer_first(std::span<const std::uint8_t> payload = {},
                    std::span<const std::uint8_t> prologue = channel::kPrologue) {
    auto state = noise::Builder(std::span<const std::uint8_t, 32>(kServerSecret))
                     .prologue(prologue)
                     .build_responder();
    if (!state) throw Failure("responder build");
    handshake_.emplace(std::move(*state));
    auto first = read_raw();
    if (!first) throw Failure("no first handshake message");
    std::vector<std::uint8_t> out(noise::kMaxMessage);
    if (!handshake_->read_message(*first, out)) throw Failure("first handshake message");
    auto n = handshake_->write_message(payload, out);
    if (!n) throw Failure("second handshake message");
    write_frame({out.data(), *n});
  }

  // Reads message 3: false when the initiator closed instead.
  bool finish() {
    auto third = read_raw();
    if (!third) return false;
    std::vector<std::uint8_t> out(noise::kMaxMessage);
    if (!handshake_->read_message(*third, out)) throw Failure("third handshake message");
    auto transport = std::move(*handshake_).into_transport();
    if (!transport) throw Failure("split");
    transport_.emplace(std::move(*transport));
    return true;
  }

  // One transport message holding exactly `plain`, as one frame.
  void send_chunk(std::span<const std::uint8_t> plain) {
    std::vector<std::uint8_t> out(noise::kMaxMessage);
    auto n = transport_->write_message(plain, out);
    if (!n) throw Failure("encrypt");
    write_frame({out.data(), *n});
  }

  // A message of one piece as its frame would go out (length and ciphertext), to send slowly.
  std::vector<std::uint8_t> frame_of_message(std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> plain(4);
    for (int i = 0; i < 4; ++i)
      plain[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(body.size() >> (8 * i));
    plain.insert(plain.end(), body.begin(), body.end());
    std::vector<std::uint8_t> out(4 + noise::kMaxMessage);
    auto n = transport_->write_message(plain, std::span(out).subspan(4));
    if (!n) throw Failure("encrypt");
    for (int i = 0; i < 4; ++i)
      out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(*n >> (8 * i));
    out.resize(4 + *n);
    return out;
  }

  // A well-formed channel message.
  void send_message(std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> plain(4);
    for (int i = 0; i < 4; ++i)
      plain[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(body.size() >> (8 * i));
    plain.insert(plain.end(), body.begin(), body.end());
    for (std::size_t at = 0; at < plain.size(); at += channel::kMaxPiece)
      send_chunk(std::span(plain).subspan(at, std::min(channel::kMaxPiece, plain.size() - at)));
  }

  // The next frame as sent, or nothing at the end of the stream.
  std::optional<wire::Bytes> read_raw() {
    auto frame = wire::codec::read_frame(socket_.fd(), channel::kMaxFrame);
    if (!frame) throw Failure("frame read");
    return *frame;
  }

  // Decrypts a frame read with read_raw and appends its plain text to `out`.
  void append_plain(std::span<const std::uint8_t> frame, wire::Bytes& out) {
    std::vector<std::uint8_t> plain(frame.size());
    auto n = transport_->read_message(frame, plain);
    if (!n) throw Failure("decrypt");
    out.insert(out.end(), plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(*n));
  }

  void write_frame(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> frame(4);
    for (int i = 0; i < 4; ++i)
      frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bytes.size() >> (8 * i));
    frame.insert(frame.end(), bytes.begin(), bytes.end());
    if (!socket_.write_all(frame)) throw Failure("write");
  }

  void close() { socket_.close(); }
  const Socket& socket() const { return socket_; }

 private:
  Socket socket_;
  std::optional<noise::HandshakeState> handshake_;
  std::optional<noise::TransportState> transport_;
};

}  // namespace tovarn::proto::testing
