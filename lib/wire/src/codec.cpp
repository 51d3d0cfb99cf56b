/*
 * Turns bytes into values, either from a view in memory or from a descriptor. The in-memory
 * readers all reach the input through take, which does the bounds check and moves the view, and
 * they pass its error up unchanged. A reader made of several steps may have moved the view before
 * a later step fails, so a view is not to be reused after an error. read_frame stands apart: it
 * fetches one payload, which the caller can then decode.
 */
#include "tovarn/wire/codec.hpp"

#include "tovarn/text/text.hpp"

namespace tovarn::wire::codec {

Result<Input> take(Input& in, std::uint64_t n) {
  // Compared in 64 bits before the casts, so a large n cannot be shortened to a size that fits.
  // Taking exactly what is left is allowed and leaves an empty view.
  if (n > in.size()) return std::unexpected(DecodeError::UnexpectedEnd{n, in.size()});
  auto out = in.first(static_cast<std::size_t>(n));
  in = in.subspan(static_cast<std::size_t>(n));
  return out;
}

Result<std::uint8_t> read_u8(Input& in) {
  TOVARN_TRY(b, take(in, 1));
  return b[0];
}

Result<bool> read_bool(Input& in) {
  TOVARN_TRY(b, read_u8(in));
  if (b > 1) return std::unexpected(DecodeError::InvalidBool{b});
  return b == 1;
}

Result<std::uint32_t> read_u32(Input& in) {
  TOVARN_TRY(b, take(in, 4));
  std::uint32_t v = 0;
  // Lowest byte first: 2c 01 00 00 gives 44 + 256 = 300. The cast comes before the shift so a high
  // top byte is not shifted into the sign of an int.
  for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[i]) << (8 * i);
  return v;
}

Result<std::uint64_t> read_u64(Input& in) {
  TOVARN_TRY(b, take(in, 8));
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
  return v;
}

Result<std::uint64_t> read_len(Input& in) {
  TOVARN_TRY(v, read_u32(in));
  return std::uint64_t{v};
}

Result<Input> read_length_prefixed(Input& in) {
  TOVARN_TRY(n, read_len(in));
  return take(in, n);
}

Result<Bytes> read_bytes(Input& in) {
  TOVARN_TRY(b, read_length_prefixed(in));
  // The copy is made only after take has found the bytes, so a forged length allocates nothing.
  return Bytes(b.begin(), b.end());
}

Result<base::SecretBytes> read_secret_bytes(Input& in) {
  TOVARN_TRY(b, read_length_prefixed(in));
  return base::SecretBytes(b.begin(), b.end());
}

Result<std::string> read_string(Input& in) {
  TOVARN_TRY(b, read_length_prefixed(in));
  if (!text::is_utf8(b)) return std::unexpected(DecodeError::InvalidUtf8{});
  return std::string(b.begin(), b.end());
}

Result<base::SecretString> read_secret_string(Input& in) {
  TOVARN_TRY(b, read_length_prefixed(in));
  if (!text::is_utf8(b)) return std::unexpected(DecodeError::InvalidUtf8{});
  // Built straight from the input view, so no ordinary std::string holds the secret here.
  return base::SecretString(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

Result<void> finish(Input in) {
  if (!in.empty()) return std::unexpected(DecodeError::TrailingBytes{in.size()});
  return {};
}

FrameResult<std::optional<Bytes>> read_frame(int fd, std::uint64_t max, base::Deadline deadline) {
  std::uint8_t header[4];
  auto got = base::read_full(fd, header, deadline);
  if (!got) return std::unexpected(FrameError::Io{got.error()});
  // Zero bytes is a clean end between frames; one to three bytes is a cut header.
  if (*got == 0) return std::optional<Bytes>{};
  if (*got < sizeof header) return std::unexpected(FrameError::Truncated{});
  std::uint64_t len = std::uint64_t{header[0]} | std::uint64_t{header[1]} << 8 |
                      std::uint64_t{header[2]} << 16 | std::uint64_t{header[3]} << 24;
  // Checked before the buffer is allocated, since the length comes from the peer. A length equal
  // to max passes.
  if (len > max) return std::unexpected(FrameError::TooLarge{len, max});
  Bytes payload(static_cast<std::size_t>(len));
  // The same deadline covers both reads, so a slow header leaves less time for the payload. A zero
  // length yields an empty payload, distinct from the empty optional at end of stream.
  got = base::read_full(fd, payload, deadline);
  if (!got) return std::unexpected(FrameError::Io{got.error()});
  if (*got < payload.size()) return std::unexpected(FrameError::Truncated{});
  return std::optional<Bytes>(std::move(payload));
}

}  // namespace tovarn::wire::codec
