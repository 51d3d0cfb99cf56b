#include "tovarn/proto/channel.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "pages.hpp"
#include "request_encoding.hpp"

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

// The next frame within the socket's time limit; nothing at a clean end of stream.
Result<std::optional<wire::Bytes>> read_frame(const Socket& socket) {
  auto frame = socket.read_frame(channel::kMaxFrame);
  if (!frame) return std::unexpected(ProtoError::from_frame(std::move(frame).error()));
  return std::move(*frame);
}

}  // namespace

Channel::Channel(noise::TransportState transport, const PublicKey& server_key, Socket socket)
    : transport_(std::move(transport)),
      buffer_(channel::kMaxFrame, 0),
      server_key_(server_key),
      socket_(std::move(socket)) {}

Result<Channel> Channel::from_handshake(Socket socket, noise::HandshakeState&& handshake,
                                        const PublicKey& server_key) {
  auto transport = std::move(handshake).into_transport();
  if (!transport) return std::unexpected(ProtoError::Noise{transport.error()});
  return Channel(std::move(*transport), server_key, std::move(socket));
}

namespace {

// The ciphertext of one message; nothing secret.
class OutputBuffer {
 public:
  explicit OutputBuffer(std::size_t size) : size_(size), data_(pages::allocate(size, mapped_)) {}
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer() { pages::release(data_, size_, mapped_); }
  [[nodiscard]] std::uint8_t* data() { return data_; }

 private:
  std::size_t size_;
  bool mapped_ = false;
  std::uint8_t* data_;
};

// A byte sink for the request encoder that gathers the plain text piece by piece in the
// channel's buffer and encrypts each full piece straight into its frame of the output. The
// message's plain text thus never exists whole, and the ciphertext is never copied.
class FrameWriter {
 public:
  FrameWriter(noise::TransportState& transport, base::SecretBytes& piece,
              std::span<std::uint8_t> out)
      : transport_(transport), piece_(piece), out_(out) {}

  // The codec's writers append at end(); this sink only appends.
  [[nodiscard]] const std::uint8_t* end() const { return nullptr; }
  void push_back(std::uint8_t b) {
    piece_[fill_++] = b;
    if (fill_ == channel::kMaxPiece) flush();
  }
  void insert(const std::uint8_t*, const std::uint8_t* first, const std::uint8_t* last) {
    while (first != last) {
      auto n = std::min(channel::kMaxPiece - fill_, static_cast<std::size_t>(last - first));
      std::memcpy(piece_.data() + fill_, first, n);
      fill_ += n;
      first += n;
      if (fill_ == channel::kMaxPiece) flush();
    }
  }

  // Encrypts what is left; returns the output's length or the first failure.
  [[nodiscard]] noise::Result<std::size_t> finish() {
    if (fill_ > 0) flush();
    if (error_) return std::unexpected(*error_);
    return pos_;
  }

 private:
  void flush() {
    if (!error_) {
      // The output was sized for the whole message, so the frame always fits; the bounds are
      // still passed on, so a miscount would be an error rather than an overrun.
      auto frame = out_.subspan(std::min(pos_ + kHeader, out_.size()));
      auto n = transport_.write_message(std::span(piece_).first(fill_), frame);
      if (n) {
        put_u32(out_.data() + pos_, *n);
        pos_ += kHeader + *n;
      } else {
        error_ = n.error();
      }
    }
    fill_ = 0;
  }

  noise::TransportState& transport_;
  base::SecretBytes& piece_;
  std::span<std::uint8_t> out_;
  std::size_t fill_ = 0;
  std::size_t pos_ = 0;
  std::optional<NoiseError> error_;
};

}  // namespace

Result<void> Channel::send(const Request& request) {
  std::size_t len = request.encoded_size();
  if (len > channel::kMaxMessage)
    return std::unexpected(ProtoError::MessageTooLarge{len, channel::kMaxMessage});
  // The plain text is the length header and the body, cut into pieces of kMaxPiece bytes; each
  // frame adds a length header and a tag.
  std::size_t plain = kHeader + len;
  std::size_t pieces = (plain + channel::kMaxPiece - 1) / channel::kMaxPiece;
  std::size_t total = plain + pieces * (kHeader + noise::kTagSize);
  OutputBuffer out(total);

  FrameWriter writer(transport_, buffer_, {out.data(), total});
  std::uint8_t header[kHeader];
  put_u32(header, len);
  writer.insert(nullptr, header, header + kHeader);
  detail::encode_request(request, writer);
  auto written = writer.finish();
  base::wipe(std::span<std::uint8_t>(buffer_));
  if (!written) return std::unexpected(ProtoError::Noise{written.error()});

  if (auto w = socket_.write_all({out.data(), *written}); !w)
    return std::unexpected(ProtoError::Io{w.error()});
  return {};
}

Body::Body(std::size_t capacity) : capacity_(capacity), data_(pages::allocate(capacity, mapped_)) {}

Body::Body(Body&& other) noexcept
    : size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false)),
      data_(std::exchange(other.data_, nullptr)) {}

Body& Body::operator=(Body&& other) noexcept {
  if (this != &other) {
    Body gone(std::move(*this));
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, false);
    data_ = std::exchange(other.data_, nullptr);
  }
  return *this;
}

Body::~Body() {
  if (!data_) return;
  base::wipe(std::span<std::uint8_t>(data_, size_));
  pages::release(data_, capacity_, mapped_);
}

void Body::reserve(std::size_t needed, std::size_t most) {
  if (needed <= capacity_) return;
  auto capacity = std::min(most, std::max(needed, capacity_ * 2));
  data_ = pages::grow(data_, capacity_, size_, capacity, mapped_);
  capacity_ = capacity;
}

void Body::append(std::span<const std::uint8_t> bytes, std::size_t most) {
  reserve(size_ + bytes.size(), most);
  if (!bytes.empty()) std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

Result<std::optional<Body>> Channel::receive() {
  struct Wipe {
    base::SecretBytes& bytes;
    ~Wipe() { base::wipe(std::span<std::uint8_t>(bytes)); }
  } wipe{buffer_};

  TOVARN_TRY(first, read_frame(socket_));
  if (!first) return std::nullopt;
  auto n = transport_.read_message(*first, buffer_);
  if (!n) return std::unexpected(ProtoError::Noise{n.error()});
  if (*n < kHeader)
    return std::unexpected(ProtoError::Protocol{protocol_violation::kShortFirstChunk});
  const std::uint64_t announced = get_u32(buffer_.data());
  if (announced > channel::kMaxMessage)
    return std::unexpected(ProtoError::MessageTooLarge{announced, channel::kMaxMessage});
  const auto len = static_cast<std::size_t>(announced);

  // The header is the peer's word only: the body grows with the bytes that really arrive, so a
  // small frame announcing 64 MiB costs no more than its own size.
  Body body(std::min(len, channel::kMaxPiece));
  auto append = [&](std::span<const std::uint8_t> plain) -> Result<void> {
    if (body.size_ + plain.size() > len)
      return std::unexpected(ProtoError::Protocol{protocol_violation::kLongerThanHeader});
    body.append(plain, len);
    return {};
  };
  TOVARN_TRY_VOID(append(std::span(buffer_).subspan(kHeader, *n - kHeader)));
  while (body.size_ < len) {
    TOVARN_TRY(frame, read_frame(socket_));
    if (!frame) return std::unexpected(ProtoError::Truncated{});
    const auto& ciphertext = *frame;
    if (ciphertext.size() >= noise::kTagSize &&
        body.size_ + ciphertext.size() - noise::kTagSize <= len) {
      // A chunk that fits is decrypted straight into place.
      body.reserve(body.size_ + ciphertext.size() - noise::kTagSize, len);
      n = transport_.read_message(ciphertext, {body.data_ + body.size_, len - body.size_});
      if (!n) return std::unexpected(ProtoError::Noise{n.error()});
      body.size_ += *n;
    } else {
      n = transport_.read_message(ciphertext, buffer_);
      if (!n) return std::unexpected(ProtoError::Noise{n.error()});
      TOVARN_TRY_VOID(append(std::span(buffer_).first(*n)));
    }
  }
  return std::optional<Body>(std::move(body));
}

namespace channel {

noise::Builder noise_builder(std::span<const std::uint8_t, 32> private_key) {
  noise::Builder builder(private_key);
  builder.prologue(kPrologue);
  return builder;
}

Result<void> write_handshake_frame(noise::HandshakeState& handshake, const Socket& socket) {
  base::SecretBytes frame(kHeader + kMaxFrame, 0);
  auto n = handshake.write_message({}, std::span(frame).subspan(kHeader));
  if (!n) return std::unexpected(ProtoError::Noise{n.error()});
  put_u32(frame.data(), *n);
  if (auto w = socket.write_all(std::span(frame).first(kHeader + *n)); !w)
    return std::unexpected(ProtoError::Io{w.error()});
  return {};
}

Result<PublicKey> remote_static(const noise::HandshakeState& handshake) {
  // The key's type fixes its length, so a wrong-length key cannot reach this point.
  if (!handshake.remote_static())
    return std::unexpected(ProtoError::Protocol{protocol_violation::kNoRemoteStatic});
  return *handshake.remote_static();
}

Result<Channel> handshake(Socket socket, std::span<const std::uint8_t, 32> private_key,
                          const std::optional<PublicKey>& pinned) {
  auto state = noise_builder(private_key).build_initiator();
  if (!state) return std::unexpected(ProtoError::Noise{state.error()});
  TOVARN_TRY_VOID(write_handshake_frame(*state, socket));

  TOVARN_TRY(frame, read_frame(socket));
  if (!frame) return std::unexpected(ProtoError::Truncated{});
  base::SecretBytes payload(kMaxFrame, 0);
  auto n = state->read_message(*frame, payload);
  if (!n) return std::unexpected(ProtoError::Noise{n.error()});
  if (*n != 0) return std::unexpected(ProtoError::Protocol{protocol_violation::kHandshakePayload});

  TOVARN_TRY(presented, remote_static(*state));
  if (pinned && *pinned != presented)
    return std::unexpected(ProtoError::ServerKeyMismatch{*pinned, presented});

  TOVARN_TRY_VOID(write_handshake_frame(*state, socket));
  return Channel::from_handshake(std::move(socket), std::move(*state), presented);
}

Result<std::optional<Hello>> receive_hello(Channel& channel) {
  TOVARN_TRY(body, channel.receive());
  if (!body) return std::nullopt;
  auto hello = Hello::decode_exact(body->bytes());
  if (!hello) return std::unexpected(ProtoError::Decode{std::move(hello).error()});
  return std::optional<Hello>(std::move(*hello));
}

Result<std::optional<Response>> receive_response(Channel& channel) {
  TOVARN_TRY(body, channel.receive());
  if (!body) return std::nullopt;
  auto response = Response::decode_exact(body->bytes());
  if (!response) return std::unexpected(ProtoError::Decode{std::move(response).error()});
  return std::optional<Response>(std::move(*response));
}

}  // namespace channel
}  // namespace tovarn::proto
