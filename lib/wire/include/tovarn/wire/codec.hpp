#pragma once
// The binary codec of every own format: values back to back, no tags or names on the wire.
// Writers append to a caller-owned buffer (any vector of bytes, SecretBytes included); readers
// take from the front of a caller-owned view and advance it on success.

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/base/check.hpp"
#include "tovarn/base/io.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/wire/error.hpp"

namespace tovarn::wire {

using Bytes = std::vector<std::uint8_t>;
using Input = std::span<const std::uint8_t>;

// A decoded value or the reason there is none.
template <class T>
using Decoded = Result<T>;

namespace codec {

template <class B>
concept ByteBuffer = requires(B& b, const std::uint8_t* p) {
  b.push_back(std::uint8_t{});
  b.insert(b.end(), p, p);
};

template <ByteBuffer B>
void write_u8(std::uint8_t v, B& out) {
  out.push_back(v);
}
template <ByteBuffer B>
void write_bool(bool v, B& out) {
  out.push_back(v ? 1 : 0);
}
template <ByteBuffer B>
void write_u32(std::uint32_t v, B& out) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
template <ByteBuffer B>
void write_u64(std::uint64_t v, B& out) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
template <ByteBuffer B>
void write_len(std::uint64_t n, B& out) {
  base::expects(n <= 0xFFFFFFFFu, "encoded length exceeds u32::MAX");
  write_u32(static_cast<std::uint32_t>(n), out);
}
// Fixed arrays: raw bytes, no length.
template <ByteBuffer B>
void write_raw(std::span<const std::uint8_t> bytes, B& out) {
  out.insert(out.end(), bytes.data(), bytes.data() + bytes.size());
}
template <ByteBuffer B>
void write_bytes(std::span<const std::uint8_t> bytes, B& out) {
  write_len(bytes.size(), out);
  write_raw(bytes, out);
}
template <ByteBuffer B>
void write_str(std::string_view text, B& out) {
  write_len(text.size(), out);
  auto p = reinterpret_cast<const std::uint8_t*>(text.data());
  out.insert(out.end(), p, p + text.size());
}
template <ByteBuffer B, class T, class F>
void write_option(const std::optional<T>& value, B& out, F&& write_value) {
  if (!value) {
    out.push_back(0);
    return;
  }
  out.push_back(1);
  write_value(*value, out);
}
template <ByteBuffer B, class Range, class F>
void write_list(const Range& items, B& out, F&& write_item) {
  write_len(static_cast<std::uint64_t>(std::size(items)), out);
  for (const auto& item : items) write_item(item, out);
}

[[nodiscard]] Result<Input> take(Input& in, std::uint64_t n);
[[nodiscard]] Result<std::uint8_t> read_u8(Input& in);
[[nodiscard]] Result<bool> read_bool(Input& in);
[[nodiscard]] Result<std::uint32_t> read_u32(Input& in);
[[nodiscard]] Result<std::uint64_t> read_u64(Input& in);
[[nodiscard]] Result<std::uint64_t> read_len(Input& in);
// The n bytes of a `bytes` or `str` value, still borrowed from the input.
[[nodiscard]] Result<Input> read_length_prefixed(Input& in);
[[nodiscard]] Result<Bytes> read_bytes(Input& in);
[[nodiscard]] Result<base::SecretBytes> read_secret_bytes(Input& in);
[[nodiscard]] Result<std::string> read_string(Input& in);
[[nodiscard]] Result<base::SecretString> read_secret_string(Input& in);

template <std::size_t N>
[[nodiscard]] Result<std::array<std::uint8_t, N>> read_array(Input& in) {
  TOVARN_TRY(bytes, take(in, N));
  std::array<std::uint8_t, N> out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// `read_value` is a callable Input& -> Result<T>.
template <class F, class T = typename std::invoke_result_t<F, Input&>::value_type>
[[nodiscard]] Result<std::optional<T>> read_option(Input& in, F&& read_value) {
  TOVARN_TRY(tag, read_u8(in));
  if (tag == 0) return std::optional<T>{};
  if (tag != 1) return std::unexpected(DecodeError::InvalidOptionTag{tag});
  TOVARN_TRY(value, read_value(in));
  return std::optional<T>(std::move(value));
}

template <class F, class T = typename std::invoke_result_t<F, Input&>::value_type>
[[nodiscard]] Result<std::vector<T>> read_list(Input& in, F&& read_item) {
  TOVARN_TRY(count, read_len(in));
  std::vector<T> out;
  // A forged count must not reserve more than the input could hold: at most one element per
  // byte left, and no more memory than the input's size even for elements far bigger than their
  // encoding.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, in.size() / sizeof(T))));
  for (std::uint64_t i = 0; i < count; ++i) {
    TOVARN_TRY(item, read_item(in));
    out.push_back(std::move(item));
  }
  return out;
}

// Fails with TrailingBytes when a whole value has been read and input is left.
[[nodiscard]] Result<void> finish(Input in);

// Decodes a complete byte string with `read_value` and refuses leftover bytes.
template <class F, class T = typename std::invoke_result_t<F, Input&>::value_type>
[[nodiscard]] Result<T> decode_whole(Input in, F&& read_value) {
  TOVARN_TRY(value, read_value(in));
  TOVARN_TRY_VOID(finish(in));
  return value;
}

// One frame: a u32 little-endian length, then that many bytes. Reads from a connected stream
// socket or pipe. Returns nothing at a clean end of stream before the first length byte. With a
// deadline, the whole frame must arrive before it (else Io with ETIMEDOUT).
[[nodiscard]] FrameResult<std::optional<Bytes>> read_frame(int fd, std::uint64_t max,
                                                           base::Deadline deadline = std::nullopt);

}  // namespace codec
}  // namespace tovarn::wire
