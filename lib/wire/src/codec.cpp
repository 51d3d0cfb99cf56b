#include "tovarn/wire/codec.hpp"

#include <unistd.h>

#include <cerrno>

namespace tovarn::wire::codec {

Decoded<Input> take(Input& in, std::uint64_t n) {
  if (n > in.size()) return std::unexpected(DecodeError::UnexpectedEnd{n, in.size()});
  auto out = in.first(static_cast<std::size_t>(n));
  in = in.subspan(static_cast<std::size_t>(n));
  return out;
}

Decoded<std::uint8_t> read_u8(Input& in) {
  auto b = take(in, 1);
  if (!b) return std::unexpected(b.error());
  return (*b)[0];
}

Decoded<bool> read_bool(Input& in) {
  auto b = read_u8(in);
  if (!b) return std::unexpected(b.error());
  if (*b > 1) return std::unexpected(DecodeError::InvalidBool{*b});
  return *b == 1;
}

Decoded<std::uint32_t> read_u32(Input& in) {
  auto b = take(in, 4);
  if (!b) return std::unexpected(b.error());
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>((*b)[i]) << (8 * i);
  return v;
}

Decoded<std::uint64_t> read_u64(Input& in) {
  auto b = take(in, 8);
  if (!b) return std::unexpected(b.error());
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>((*b)[i]) << (8 * i);
  return v;
}

Decoded<std::uint64_t> read_len(Input& in) {
  auto v = read_u32(in);
  if (!v) return std::unexpected(v.error());
  return std::uint64_t{*v};
}

Decoded<Input> read_length_prefixed(Input& in) {
  auto n = read_len(in);
  if (!n) return std::unexpected(n.error());
  return take(in, *n);
}

Decoded<Bytes> read_bytes(Input& in) {
  auto b = read_length_prefixed(in);
  if (!b) return std::unexpected(b.error());
  return Bytes(b->begin(), b->end());
}

Decoded<base::SecretBytes> read_secret_bytes(Input& in) {
  auto b = read_length_prefixed(in);
  if (!b) return std::unexpected(b.error());
  return base::SecretBytes(b->begin(), b->end());
}

CodePoint next_code_point(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t c = byte(0);
  if (c < 0x80) return {c, 1, true};
  std::size_t len;
  char32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07u;
  } else {
    return {0, 1, false};
  }
  if (s.size() < len) return {0, 1, false};
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return {0, 1, false};
    cp = (cp << 6) | (byte(k) & 0x3Fu);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return {0, 1, false};
  return {cp, len, true};
}

bool is_utf8(std::span<const std::uint8_t> bytes) {
  std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  while (!s.empty()) {
    auto cp = next_code_point(s);
    if (!cp.valid) return false;
    s.remove_prefix(cp.length);
  }
  return true;
}

Decoded<std::string> read_string(Input& in) {
  auto b = read_length_prefixed(in);
  if (!b) return std::unexpected(b.error());
  if (!is_utf8(*b)) return std::unexpected(DecodeError::InvalidUtf8{});
  return std::string(b->begin(), b->end());
}

Decoded<base::SecretString> read_secret_string(Input& in) {
  auto b = read_length_prefixed(in);
  if (!b) return std::unexpected(b.error());
  if (!is_utf8(*b)) return std::unexpected(DecodeError::InvalidUtf8{});
  return base::SecretString(std::string_view(reinterpret_cast<const char*>(b->data()), b->size()));
}

Decoded<void> finish(Input in) {
  if (!in.empty()) return std::unexpected(DecodeError::TrailingBytes{in.size()});
  return {};
}

namespace {

enum class Fill { Full, EndAtStart, EndInside, Failed };

// Reads exactly out.size() bytes, retrying interruptions.
Fill read_exact(int fd, std::span<std::uint8_t> out, std::error_code& error) {
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::error_code(errno, std::system_category());
      return Fill::Failed;
    }
    if (n == 0) return got == 0 ? Fill::EndAtStart : Fill::EndInside;
    got += static_cast<std::size_t>(n);
  }
  return Fill::Full;
}

}  // namespace

std::expected<std::optional<Bytes>, FrameError> read_frame(int fd, std::uint64_t max) {
  std::uint8_t header[4];
  std::error_code error;
  switch (read_exact(fd, header, error)) {
    case Fill::EndAtStart:
      return std::optional<Bytes>{};
    case Fill::EndInside:
      return std::unexpected(FrameError::Truncated{});
    case Fill::Failed:
      return std::unexpected(FrameError::Io{error});
    case Fill::Full:
      break;
  }
  std::uint64_t len = std::uint64_t{header[0]} | std::uint64_t{header[1]} << 8 |
                      std::uint64_t{header[2]} << 16 | std::uint64_t{header[3]} << 24;
  if (len > max) return std::unexpected(FrameError::TooLarge{len, max});
  Bytes payload(static_cast<std::size_t>(len));
  if (len == 0) return std::optional<Bytes>(std::move(payload));
  switch (read_exact(fd, payload, error)) {
    case Fill::EndAtStart:
    case Fill::EndInside:
      return std::unexpected(FrameError::Truncated{});
    case Fill::Failed:
      return std::unexpected(FrameError::Io{error});
    case Fill::Full:
      break;
  }
  return std::optional<Bytes>(std::move(payload));
}

}  // namespace tovarn::wire::codec
