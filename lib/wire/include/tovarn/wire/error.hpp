/*
 * Describes why decoding a value or reading a frame failed, as two separate variants, so a caller
 * can tell malformed bytes from a stream that broke. Each alternative is a small struct carrying
 * the numbers or the byte behind the failure, and compares by value. The codec's readers return
 * them through the two result aliases, and to_string and cause turn them into text and an
 * underlying cause.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tovarn/base/error.hpp"

namespace tovarn::wire {

namespace decode_error {
// needed is the whole amount asked for, not the shortfall: read_u32 with three bytes left reports
// 4 and 3. For a length-prefixed value, remaining no longer counts the four length bytes.
struct UnexpectedEnd {
  std::uint64_t needed;
  std::uint64_t remaining;
  friend bool operator==(const UnexpectedEnd&, const UnexpectedEnd&) = default;
};
// count is what is left after a complete value, so finish never reports zero here.
struct TrailingBytes {
  std::uint64_t count;
  friend bool operator==(const TrailingBytes&, const TrailingBytes&) = default;
};
struct InvalidBool {
  std::uint8_t byte;
  friend bool operator==(const InvalidBool&, const InvalidBool&) = default;
};
struct InvalidOptionTag {
  std::uint8_t byte;
  friend bool operator==(const InvalidOptionTag&, const InvalidOptionTag&) = default;
};
struct InvalidUtf8 {
  friend bool operator==(const InvalidUtf8&, const InvalidUtf8&) = default;
};
struct UnknownVariant {
  std::string_view type_name;  // always a literal naming the decoded type
  std::uint32_t tag;
  friend bool operator==(const UnknownVariant&, const UnknownVariant&) = default;
};
}  // namespace decode_error

// The aliases let callers write DecodeError::InvalidBool{b}, and the inherited constructors turn
// such an alternative into the variant.
struct DecodeError : base::ErrorVariant<decode_error::UnexpectedEnd, decode_error::TrailingBytes,
                                        decode_error::InvalidBool, decode_error::InvalidOptionTag,
                                        decode_error::InvalidUtf8, decode_error::UnknownVariant> {
  using UnexpectedEnd = decode_error::UnexpectedEnd;
  using TrailingBytes = decode_error::TrailingBytes;
  using InvalidBool = decode_error::InvalidBool;
  using InvalidOptionTag = decode_error::InvalidOptionTag;
  using InvalidUtf8 = decode_error::InvalidUtf8;
  using UnknownVariant = decode_error::UnknownVariant;
  using ErrorVariant::ErrorVariant;
};

std::string to_string(const DecodeError& e);
std::optional<base::Cause> cause(const DecodeError& e);

// What every decoder returns.
template <class T>
using Result = base::Result<T, DecodeError>;

namespace frame_error {
// Also carries a missed deadline, as ETIMEDOUT.
struct Io {
  std::error_code error;
  friend bool operator==(const Io&, const Io&) = default;
};
// len is the length the header announced; none of the payload has been read at that point.
struct TooLarge {
  std::uint64_t len;
  std::uint64_t max;
  friend bool operator==(const TooLarge&, const TooLarge&) = default;
};
// The stream ended inside the header or the payload. An end before the first header byte is no
// error and gives an empty optional instead.
struct Truncated {
  friend bool operator==(const Truncated&, const Truncated&) = default;
};
}  // namespace frame_error

struct FrameError
    : base::ErrorVariant<frame_error::Io, frame_error::TooLarge, frame_error::Truncated> {
  using Io = frame_error::Io;
  using TooLarge = frame_error::TooLarge;
  using Truncated = frame_error::Truncated;
  using ErrorVariant::ErrorVariant;
};

std::string to_string(const FrameError& e);
std::optional<base::Cause> cause(const FrameError& e);

template <class T>
using FrameResult = base::Result<T, FrameError>;

}  // namespace tovarn::wire
