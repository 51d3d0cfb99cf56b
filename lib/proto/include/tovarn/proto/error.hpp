/*
 * Models each failure as a small comparable struct holding the facts its message needs, and groups
 * them into closed sets through base::ErrorVariant. The sets nest: a NoiseError travels inside
 * ProtoError::Noise and a KeyFileProblem inside ProtoError::KeyFile, next to the file's path.
 * Functions of the component return Result, whose error side is ProtoError, and to_string and
 * cause turn an error into text and its underlying cause. A new kind of failure needs its struct,
 * a place in the variant's list and an alias.
 */
#pragma once
// The protocol component's errors: ProtoError for the channel and the key file, NoiseError for
// the Noise layer underneath it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tovarn/base/error.hpp"
#include "tovarn/proto/public_key.hpp"
#include "tovarn/wire/error.hpp"

namespace tovarn::proto {

// The permission bits of a key file that others may read.
struct Exposure {
  // Kept as a plain number and shown in octal: mode 0644 is 420 in decimal but reads "has mode
  // 644".
  std::uint32_t mode;  // the file's mode & 0777
  friend bool operator==(const Exposure&, const Exposure&) = default;
};
// "has mode 644"
std::string to_string(const Exposure& e);

namespace key_file_problem {
struct Io {
  std::error_code error;
  friend bool operator==(const Io&, const Io&) = default;
};
// Carries the mode so that the message can tell the user which permissions were found.
struct TooOpen {
  Exposure exposure;
  friend bool operator==(const TooOpen&, const TooOpen&) = default;
};
// Has no fields, so two of these always compare equal.
struct Malformed {
  friend bool operator==(const Malformed&, const Malformed&) = default;
};
}  // namespace key_file_problem

// The alternatives are declared in a namespace ahead of this struct because its base list names
// them, and a struct's own nested types cannot be named there. The aliases then let callers write
// KeyFileProblem::Io.
struct KeyFileProblem : base::ErrorVariant<key_file_problem::Io, key_file_problem::TooOpen,
                                           key_file_problem::Malformed> {
  using Io = key_file_problem::Io;
  using TooOpen = key_file_problem::TooOpen;
  using Malformed = key_file_problem::Malformed;
  using ErrorVariant::ErrorVariant;
};

namespace noise_error {
struct Decrypt {
  friend bool operator==(const Decrypt&, const Decrypt&) = default;
};
struct WeakKey {
  friend bool operator==(const WeakKey&, const WeakKey&) = default;
};
// Both sizes are kept, the one received and the least that would do.
struct ShortMessage {
  std::uint64_t len;
  std::uint64_t needed;
  friend bool operator==(const ShortMessage&, const ShortMessage&) = default;
};
struct TooLong {
  std::uint64_t len;
  std::uint64_t max;
  friend bool operator==(const TooLong&, const TooLong&) = default;
};
// Noise numbers transport messages with a 64-bit nonce that must not repeat under one key, so a
// used-up counter is an error and cannot wrap to zero.
struct NonceExhausted {
  friend bool operator==(const NonceExhausted&, const NonceExhausted&) = default;
};
struct OutOfOrder {
  friend bool operator==(const OutOfOrder&, const OutOfOrder&) = default;
};
struct Random {
  std::error_code error;
  friend bool operator==(const Random&, const Random&) = default;
};
struct Crypto {
  // The view does not own its text, so a string built at run time would leave it dangling.
  std::string_view what;  // always a literal naming the failed primitive
  friend bool operator==(const Crypto&, const Crypto&) = default;
};
}  // namespace noise_error

// The inherited constructors are needed because C++ does not pass a base's constructors on by
// itself.
struct NoiseError
    : base::ErrorVariant<noise_error::Decrypt, noise_error::WeakKey, noise_error::ShortMessage,
                         noise_error::TooLong, noise_error::NonceExhausted, noise_error::OutOfOrder,
                         noise_error::Random, noise_error::Crypto> {
  using Decrypt = noise_error::Decrypt;
  using WeakKey = noise_error::WeakKey;
  using ShortMessage = noise_error::ShortMessage;
  using TooLong = noise_error::TooLong;
  using NonceExhausted = noise_error::NonceExhausted;
  using OutOfOrder = noise_error::OutOfOrder;
  using Random = noise_error::Random;
  using Crypto = noise_error::Crypto;
  using ErrorVariant::ErrorVariant;
};

std::string to_string(const NoiseError& e);
// The result is optional because some alternatives, such as NonceExhausted, carry no underlying
// error.
std::optional<base::Cause> cause(const NoiseError& e);

namespace proto_error {
// Shares its name with key_file_problem::Io but is a separate type; the namespaces keep the two
// apart.
struct Io {
  std::error_code error;
  friend bool operator==(const Io&, const Io&) = default;
};
struct Frame {
  wire::FrameError error;
  friend bool operator==(const Frame&, const Frame&) = default;
};
struct Decode {
  wire::DecodeError error;
  friend bool operator==(const Decode&, const Decode&) = default;
};
// Wraps the whole Noise error, so finding the exact failure takes two steps: first this
// alternative, then the one inside it.
struct Noise {
  NoiseError error;
  friend bool operator==(const Noise&, const Noise&) = default;
};
struct KeyFile {
  std::filesystem::path path;
  KeyFileProblem problem;
  friend bool operator==(const KeyFile&, const KeyFile&) = default;
};
// Holds both keys so that a report can set the expected one beside the one the server showed.
struct ServerKeyMismatch {
  PublicKey pinned;
  PublicKey presented;
  friend bool operator==(const ServerKeyMismatch&, const ServerKeyMismatch&) = default;
};
// The fields are 64-bit like the channel's kMaxMessage, which is 64 * 1024 * 1024 = 67108864
// bytes.
struct MessageTooLarge {
  std::uint64_t len;
  std::uint64_t max;
  friend bool operator==(const MessageTooLarge&, const MessageTooLarge&) = default;
};
struct Truncated {
  friend bool operator==(const Truncated&, const Truncated&) = default;
};
struct Protocol {
  // Equality compares the characters, not the addresses.
  std::string_view text;  // always one of the literals below
  friend bool operator==(const Protocol&, const Protocol&) = default;
};
}  // namespace proto_error

struct ProtoError : base::ErrorVariant<proto_error::Io, proto_error::Frame, proto_error::Decode,
                                       proto_error::Noise, proto_error::KeyFile,
                                       proto_error::ServerKeyMismatch, proto_error::MessageTooLarge,
                                       proto_error::Truncated, proto_error::Protocol> {
  using Io = proto_error::Io;
  using Frame = proto_error::Frame;
  using Decode = proto_error::Decode;
  using Noise = proto_error::Noise;
  using KeyFile = proto_error::KeyFile;
  using ServerKeyMismatch = proto_error::ServerKeyMismatch;
  using MessageTooLarge = proto_error::MessageTooLarge;
  using Truncated = proto_error::Truncated;
  using Protocol = proto_error::Protocol;
  using ErrorVariant::ErrorVariant;

  // A frame read's failure: a stream cut inside a frame is the peer's early close.
  static ProtoError from_frame(wire::FrameError e);
};

// The fixed texts of ProtoError::Protocol.
namespace protocol_violation {
// Handshake messages here carry empty payloads, so any payload bytes from the peer break the
// protocol.
inline constexpr std::string_view kHandshakePayload = "unexpected handshake payload";
inline constexpr std::string_view kNoRemoteStatic = "handshake ended without a remote static key";
inline constexpr std::string_view kRemoteStaticLength = "remote static key has the wrong length";
// A message starts with a u32 length, so a first chunk of 3 bytes, for example, cannot hold it.
inline constexpr std::string_view kShortFirstChunk = "first chunk shorter than the length header";
// For example, a header that announces 10 bytes followed by pieces that bring 12.
inline constexpr std::string_view kLongerThanHeader = "message longer than its length header";
}  // namespace protocol_violation

std::string to_string(const ProtoError& e);
std::optional<base::Cause> cause(const ProtoError& e);

// What the channel and the key file give.
template <class T>
using Result = base::Result<T, ProtoError>;

}  // namespace tovarn::proto
