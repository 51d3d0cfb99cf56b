#include "tovarn/proto/channel.hpp"

#include <memory>

#include "tovarn/wire/codec.hpp"

namespace tovarn::proto {
namespace {

constexpr std::size_t kHeader = 4;

void put_u32(std::uint8_t* out, std::uint64_t v) {
  for (std::size_t i = 0; i < kHeader; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get_u32(const std::uint8_t* in) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < kHeader; ++i) v |= static_cast<std::uint32_t>(in[i]) << (8 * i);
  return v;
}

// The next frame; nothing at a clean end of stream.
std::expected<std::optional<wire::Bytes>, ProtoError> read_frame(const Socket& socket) {
  auto frame = wire::codec::read_frame(socket.fd(), channel::kMaxFrame);
  if (!frame) return std::unexpected(ProtoError::from_frame(std::move(frame).error()));
  return std::move(*frame);
}

}  // namespace

Channel::Channel(noise::TransportState transport, const PublicKey& server_key, Socket socket)
    : transport_(std::move(transport)),
      buffer_(channel::kMaxFrame, 0),
      server_key_(server_key),
      socket_(std::move(socket)) {}

std::expected<Channel, ProtoError> Channel::from_handshake(Socket socket,
                                                           noise::HandshakeState&& handshake,
                                                           const PublicKey& server_key) {
  auto transport = std::move(handshake).into_transport();
  if (!transport) return std::unexpected(ProtoError::Noise{transport.error()});
  return Channel(std::move(*transport), server_key, std::move(socket));
}

std::expected<void, ProtoError> Channel::send(const Request& request) {
  std::size_t len = request.encoded_size();
  if (len > channel::kMaxMessage)
    return std::unexpected(ProtoError::MessageTooLarge{len, channel::kMaxMessage});
  // The plain text, the length header and the body, may hold secrets. Its exact size is
  // reserved, so it never moves and one wipe clears the only copy.
  wire::Bytes plain;
  plain.reserve(kHeader + len);
  plain.resize(kHeader);
  put_u32(plain.data(), len);
  request.encode(plain);
  struct Wipe {
    wire::Bytes& bytes;
    ~Wipe() { base::wipe(std::span<std::uint8_t>(bytes)); }
  } wipe{plain};

  std::size_t pieces = (plain.size() + channel::kMaxPiece - 1) / channel::kMaxPiece;
  std::size_t total = plain.size() + pieces * (kHeader + noise::kTagSize);
  auto out = std::make_unique_for_overwrite<std::uint8_t[]>(total);
  std::size_t pos = 0;
  for (std::size_t at = 0; at < plain.size(); at += channel::kMaxPiece) {
    auto piece = std::span<const std::uint8_t>(plain).subspan(
        at, std::min(channel::kMaxPiece, plain.size() - at));
    // Encrypted straight into place: the ciphertext is never copied again.
    auto n = transport_.write_message(piece, {out.get() + pos + kHeader, total - pos - kHeader});
    if (!n) return std::unexpected(ProtoError::Noise{n.error()});
    put_u32(out.get() + pos, *n);
    pos += kHeader + *n;
  }
  if (auto w = socket_.write_all({out.get(), pos}); !w)
    return std::unexpected(ProtoError::Io{w.error()});
  return {};
}

std::expected<std::optional<base::SecretBytes>, ProtoError> Channel::receive() {
  auto frame = read_frame(socket_);
  if (!frame) return std::unexpected(std::move(frame).error());
  if (!*frame) return std::nullopt;
  auto n = transport_.read_message(**frame, buffer_);
  if (!n) return std::unexpected(ProtoError::Noise{n.error()});
  if (*n < kHeader)
    return std::unexpected(ProtoError::Protocol{protocol_violation::kShortFirstChunk});
  std::uint64_t len = get_u32(buffer_.data());
  if (len > channel::kMaxMessage)
    return std::unexpected(ProtoError::MessageTooLarge{len, channel::kMaxMessage});

  base::SecretBytes body;
  body.reserve(static_cast<std::size_t>(len));
  auto append = [&](std::size_t from, std::size_t to) -> std::expected<void, ProtoError> {
    if (body.size() + (to - from) > len)
      return std::unexpected(ProtoError::Protocol{protocol_violation::kLongerThanHeader});
    body.insert(body.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(from),
                buffer_.begin() + static_cast<std::ptrdiff_t>(to));
    return {};
  };
  if (auto a = append(kHeader, *n); !a) return std::unexpected(std::move(a).error());
  while (body.size() < len) {
    frame = read_frame(socket_);
    if (!frame) return std::unexpected(std::move(frame).error());
    if (!*frame) return std::unexpected(ProtoError::Truncated{});
    n = transport_.read_message(**frame, buffer_);
    if (!n) return std::unexpected(ProtoError::Noise{n.error()});
    if (auto a = append(0, *n); !a) return std::unexpected(std::move(a).error());
  }
  return std::optional<base::SecretBytes>(std::move(body));
}

namespace channel {

noise::Builder noise_builder(std::span<const std::uint8_t, 32> private_key) {
  noise::Builder builder(private_key);
  builder.prologue(kPrologue);
  return builder;
}

std::expected<void, ProtoError> write_handshake_frame(noise::HandshakeState& handshake,
                                                      const Socket& socket) {
  base::SecretBytes frame(kHeader + kMaxFrame, 0);
  auto n = handshake.write_message({}, std::span(frame).subspan(kHeader));
  if (!n) return std::unexpected(ProtoError::Noise{n.error()});
  put_u32(frame.data(), *n);
  if (auto w = socket.write_all(std::span(frame).first(kHeader + *n)); !w)
    return std::unexpected(ProtoError::Io{w.error()});
  return {};
}

std::expected<PublicKey, ProtoError> remote_static(const noise::HandshakeState& handshake) {
  // The key's type fixes its length, so a wrong-length key cannot reach this point.
  if (!handshake.remote_static())
    return std::unexpected(ProtoError::Protocol{protocol_violation::kNoRemoteStatic});
  return *handshake.remote_static();
}

std::expected<Channel, ProtoError> handshake(Socket socket,
                                             std::span<const std::uint8_t, 32> private_key,
                                             const std::optional<PublicKey>& pinned) {
  auto state = noise_builder(private_key).build_initiator();
  if (!state) return std::unexpected(ProtoError::Noise{state.error()});
  if (auto w = write_handshake_frame(*state, socket); !w) return std::unexpected(w.error());

  auto frame = read_frame(socket);
  if (!frame) return std::unexpected(std::move(frame).error());
  if (!*frame) return std::unexpected(ProtoError::Truncated{});
  base::SecretBytes payload(kMaxFrame, 0);
  auto n = state->read_message(**frame, payload);
  if (!n) return std::unexpected(ProtoError::Noise{n.error()});
  if (*n != 0) return std::unexpected(ProtoError::Protocol{protocol_violation::kHandshakePayload});

  auto presented = remote_static(*state);
  if (!presented) return std::unexpected(presented.error());
  if (pinned && *pinned != *presented)
    return std::unexpected(ProtoError::ServerKeyMismatch{*pinned, *presented});

  if (auto w = write_handshake_frame(*state, socket); !w) return std::unexpected(w.error());
  return Channel::from_handshake(std::move(socket), std::move(*state), *presented);
}

std::expected<std::optional<Hello>, ProtoError> receive_hello(Channel& channel) {
  auto body = channel.receive();
  if (!body) return std::unexpected(std::move(body).error());
  if (!*body) return std::nullopt;
  auto hello = Hello::decode_exact(**body);
  if (!hello) return std::unexpected(ProtoError::Decode{std::move(hello).error()});
  return std::optional<Hello>(std::move(*hello));
}

std::expected<std::optional<Response>, ProtoError> receive_response(Channel& channel) {
  auto body = channel.receive();
  if (!body) return std::unexpected(std::move(body).error());
  if (!*body) return std::nullopt;
  auto response = Response::decode_exact(**body);
  if (!response) return std::unexpected(ProtoError::Decode{std::move(response).error()});
  return std::optional<Response>(std::move(*response));
}

}  // namespace channel
}  // namespace tovarn::proto
