/*
 * Finds the path of tovarn-pass's socket, connects to it and moves whole messages over it as
 * frames. A frame is four bytes of length in the machine's own byte order, then that many payload
 * bytes; a Unix socket stays on one machine, so both ends agree on the order. Neither direction
 * lets a length above MESSAGE_LIMIT through. Failures come back as values, which to_string puts
 * into words.
 */
#include "tovarn/agent/socket.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tovarn/base/overloaded.hpp"

namespace tovarn::agent::protocol {

std::string to_string(const SocketError& e) {
  return std::visit(
      base::Overloaded{
          [](const SocketError::NoRuntimeDir&) -> std::string {
            return "XDG_RUNTIME_DIR is not set, so there is no private place for tovarn-pass's "
                   "socket";
          },
          [](const SocketError::OverLimit& x) {
            return fmt::format("a message of {} bytes is over the limit of {}", x.length,
                               MESSAGE_LIMIT);
          },
          [](const SocketError::TooLong& x) {
            return fmt::format("a message of {} bytes is over the limit", x.length);
          },
          [](const SocketError::CutShort& x) {
            return fmt::format("the message ended after {} of {} bytes", x.got, x.expected);
          },
          [](const SocketError::Io& x) { return base::io_text(x.code); },
      },
      e.kind);
}

std::optional<base::Cause> cause(const SocketError&) {
  return std::nullopt;
}

base::Result<std::filesystem::path, SocketError> socket_path() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  // Empty counts as unset: it would otherwise give the relative path tovarn/pass.sock, looked up
  // under the current folder.
  if (dir == nullptr || *dir == '\0') return std::unexpected(SocketError::NoRuntimeDir{});
  // A std::string keeps the bytes as they are: no locale, no UTF-8 check.
  return std::filesystem::path(std::string(dir)) / "tovarn" / "pass.sock";
}

base::Result<base::UniqueFd, std::error_code> connect_socket(const std::filesystem::path& path) {
  // Zeroed, so the path copied in below is followed by its closing NUL.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& native = path.native();
  // The address needs room for the closing NUL.
  if (native.size() >= sizeof address.sun_path)
    return std::unexpected(std::error_code(ENAMETOOLONG, std::system_category()));
  std::memcpy(address.sun_path, native.data(), native.size());
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(std::error_code(errno, std::system_category()));
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  // The error code is built before fd is destroyed, so nothing done on closing can change the
  // errno reported.
  if (rc != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return fd;
}

// An end before a full length, even after one to three bytes, is the peer's end and gives an empty
// optional. A length of 0 is a frame all the same: an optional holding an empty payload.
base::Result<std::optional<Payload>, SocketError> read_frame(int fd) {
  std::array<std::uint8_t, 4> header{};
  auto got = base::read_full(fd, header);
  if (!got) return std::unexpected(SocketError::Io{got.error()});
  if (*got < header.size()) return std::optional<Payload>();
  std::uint32_t length;
  std::memcpy(&length, header.data(), sizeof length);
  // Checked before the payload is allocated, so a length of 0xffffffff costs no 4 GiB buffer. The
  // payload stays unread, so the stream is no longer at the start of a frame.
  if (length > MESSAGE_LIMIT) return std::unexpected(SocketError::OverLimit{length});
  Payload payload(length);
  auto body = base::read_full(fd, payload);
  if (!body) return std::unexpected(SocketError::Io{body.error()});
  if (*body < payload.size()) return std::unexpected(SocketError::CutShort{*body, payload.size()});
  return std::optional<Payload>(std::move(payload));
}

base::Result<std::array<std::uint8_t, 4>, SocketError> frame_header(std::size_t size) {
  if (size > MESSAGE_LIMIT) return std::unexpected(SocketError::TooLong{size});
  // The check above makes this cast lossless.
  auto length = static_cast<std::uint32_t>(size);
  std::array<std::uint8_t, 4> header{};
  std::memcpy(header.data(), &length, sizeof length);
  return header;
}

// A refused size leaves the stream untouched. After an Io error part of the frame may be out, so
// the connection cannot carry another one.
base::Result<void, SocketError> write_frame(int fd, std::span<const std::uint8_t> payload) {
  TOVARN_TRY(header, frame_header(payload.size()));
  // base::write_all sends on a socket with MSG_NOSIGNAL.
  if (auto r = base::write_all(fd, header); !r) return std::unexpected(SocketError::Io{r.error()});
  if (auto r = base::write_all(fd, payload); !r) return std::unexpected(SocketError::Io{r.error()});
  return {};
}

}  // namespace tovarn::agent::protocol
