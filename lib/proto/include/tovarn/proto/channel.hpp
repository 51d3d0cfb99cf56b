#pragma once
// The device's end of the encrypted channel to its server: the Noise XX handshake as initiator,
// then messages of up to 64 MiB, each a u32 length and the body, cut into pieces that travel as
// one encrypted frame each (a u32 length and one Noise transport message).

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tovarn/base/secret.hpp"
#include "tovarn/proto/error.hpp"
#include "tovarn/proto/messages.hpp"
#include "tovarn/proto/noise.hpp"
#include "tovarn/proto/public_key.hpp"
#include "tovarn/proto/socket.hpp"

namespace tovarn::proto {

namespace channel {
// Mixed into every handshake; the server uses the same eight bytes.
inline constexpr std::array<std::uint8_t, 8> kPrologue{'T', 'O', 'V', 'A', 'R', 'N', '/', '1'};
inline constexpr std::size_t kMaxFrame = noise::kMaxMessage;                    // 65535
inline constexpr std::size_t kMaxPiece = noise::kMaxMessage - noise::kTagSize;  // 65519
inline constexpr std::uint64_t kMaxMessage = 64 * 1024 * 1024;
}  // namespace channel

// The body of a received message. It may hold secrets: its memory is wiped when it goes away.
class Body {
 public:
  Body(Body&& other) noexcept;
  Body& operator=(Body&& other) noexcept;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body();

  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  [[nodiscard]] std::size_t size() const { return size_; }
  // The memory held, which grows with what arrives rather than with what the header claims.
  [[nodiscard]] std::size_t capacity() const { return capacity_; }

 private:
  friend class Channel;
  explicit Body(std::size_t capacity);
  // Room for `needed` bytes, doubling at least, never past `most`.
  void reserve(std::size_t needed, std::size_t most);
  void append(std::span<const std::uint8_t> bytes, std::size_t most);

  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;
  std::uint8_t* data_ = nullptr;
};

// An open, authenticated channel. Owns its socket; after any error it is unusable.
class Channel {
 public:
  // Takes a finished handshake into transport mode. The socket is closed on failure.
  [[nodiscard]] static Result<Channel> from_handshake(Socket socket,
                                                      noise::HandshakeState&& handshake,
                                                      const PublicKey& server_key);

  // Sends the whole message with one write; a message over the limit sends nothing.
  [[nodiscard]] Result<void> send(const Request& request);

  // The next message's body, or nothing when the peer ended the stream before a new message.
  [[nodiscard]] Result<std::optional<Body>> receive();

  [[nodiscard]] const PublicKey& server_key() const { return server_key_; }
  [[nodiscard]] const Socket& socket() const { return socket_; }
  // See Socket: an opening exchange ends by this point; nothing clears it.
  void set_deadline(base::Deadline deadline) { socket_.set_deadline(deadline); }

 private:
  Channel(noise::TransportState transport, const PublicKey& server_key, Socket socket);

  noise::TransportState transport_;
  base::SecretBytes buffer_;  // kMaxFrame bytes: plain text passes through here
  PublicKey server_key_;
  Socket socket_;
};

namespace channel {

// Our protocol, the device's static key and the prologue.
[[nodiscard]] noise::Builder noise_builder(std::span<const std::uint8_t, 32> private_key);

// Runs the handshake as initiator over a connected socket. With `pinned`, a server presenting
// another key is refused before the third message, which is then never sent. The socket is
// closed on every failure.
[[nodiscard]] Result<Channel> handshake(Socket socket,
                                        std::span<const std::uint8_t, 32> private_key,
                                        const std::optional<PublicKey>& pinned);

// The next handshake message with an empty payload, as one frame in one write.
[[nodiscard]] Result<void> write_handshake_frame(noise::HandshakeState& handshake,
                                                 const Socket& socket);

[[nodiscard]] Result<PublicKey> remote_static(const noise::HandshakeState& handshake);

[[nodiscard]] Result<std::optional<Hello>> receive_hello(Channel& channel);
[[nodiscard]] Result<std::optional<Response>> receive_response(Channel& channel);

}  // namespace channel
}  // namespace tovarn::proto
