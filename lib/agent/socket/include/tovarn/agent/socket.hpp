#pragma once
// The hub's local socket as every program of the suite finds and speaks it: where it is, and its
// frames. A frame is a 32-bit length in the machine's byte order and that many bytes, at most
// MESSAGE_LIMIT, in both directions. The browser bridge links only this and base, so nothing here
// knows what a message says.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "tovarn/base/error.hpp"
#include "tovarn/base/io.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"

namespace tovarn::agent::protocol {

// The longest payload a frame may carry, in either direction; exactly this many is allowed.
inline constexpr std::size_t MESSAGE_LIMIT = 1048576;

namespace socket_error {
// XDG_RUNTIME_DIR unset or empty: there is no private folder for the socket.
struct NoRuntimeDir {
  friend bool operator==(const NoRuntimeDir&, const NoRuntimeDir&) = default;
};
// A length read off the wire above the limit; its payload is never read.
struct OverLimit {
  std::uint64_t length = 0;
  friend bool operator==(const OverLimit&, const OverLimit&) = default;
};
// A payload handed over for writing that is longer than the limit; nothing is written.
struct TooLong {
  std::uint64_t length = 0;
  friend bool operator==(const TooLong&, const TooLong&) = default;
};
// The stream ended inside a payload.
struct CutShort {
  std::size_t got = 0;
  std::size_t expected = 0;
  friend bool operator==(const CutShort&, const CutShort&) = default;
};
struct Io {
  std::error_code code;
  friend bool operator==(const Io&, const Io&) = default;
};
}  // namespace socket_error

// A failure of finding the socket or of moving a frame.
struct SocketError
    : base::ErrorVariant<socket_error::NoRuntimeDir, socket_error::OverLimit, socket_error::TooLong,
                         socket_error::CutShort, socket_error::Io> {
  using NoRuntimeDir = socket_error::NoRuntimeDir;
  using OverLimit = socket_error::OverLimit;
  using TooLong = socket_error::TooLong;
  using CutShort = socket_error::CutShort;
  using Io = socket_error::Io;
  using ErrorVariant::ErrorVariant;
};

// "XDG_RUNTIME_DIR is not set, …", "a message of N bytes is over the limit of 1048576" (read),
// "a message of N bytes is over the limit" (write), the system's text for an I/O error.
std::string to_string(const SocketError& e);
std::optional<base::Cause> cause(const SocketError& e);

// "$XDG_RUNTIME_DIR/tovarn/pass.sock", the variable's bytes taken as they are. Creates and checks
// nothing on disk.
[[nodiscard]] base::Result<std::filesystem::path, SocketError> socket_path();

// A Unix stream socket connected to `path` (close-on-exec). A path too long for a socket address
// is ENAMETOOLONG; no listener is ENOENT or ECONNREFUSED.
[[nodiscard]] base::Result<base::UniqueFd, std::error_code> connect_socket(
    const std::filesystem::path& path);

// Messages carry tokens and passwords, so their bytes live in zeroing buffers.
using Payload = base::SecretBytes;

// Reads one frame. Nothing (no value) when the stream ends before the whole length has come,
// between frames; a length above the limit is OverLimit before any payload byte is read or any
// buffer is allocated; the end inside the payload is CutShort.
[[nodiscard]] base::Result<std::optional<Payload>, SocketError> read_frame(int fd);

// The four length bytes of a payload of `size` bytes, or TooLong above the limit.
[[nodiscard]] base::Result<std::array<std::uint8_t, 4>, SocketError> frame_header(std::size_t size);

// Writes the length and then the payload, each whole. On a socket a peer that has gone is EPIPE,
// never a signal.
[[nodiscard]] base::Result<void, SocketError> write_frame(int fd,
                                                          std::span<const std::uint8_t> payload);

}  // namespace tovarn::agent::protocol
