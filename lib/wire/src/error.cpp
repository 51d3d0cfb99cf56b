/*
 * Turns the library's decode and frame errors into messages, and hands out the system error
 * beneath a frame error. Each to_string visits e.kind with one lambda per alternative, so an
 * alternative without a lambda fails to compile. The frame I/O message omits the system's own
 * text, because cause() returns that separately for a caller that prints the chain.
 */
#include "tovarn/wire/error.hpp"

#include <fmt/format.h>

#include "tovarn/base/overloaded.hpp"

namespace tovarn::wire {
using base::Overloaded;

std::string to_string(const DecodeError& e) {
  return std::visit(
      Overloaded{
          [](const DecodeError::UnexpectedEnd& v) {
            return fmt::format("unexpected end of input: needed {} bytes, {} left", v.needed,
                               v.remaining);
          },
          [](const DecodeError::TrailingBytes& v) {
            return fmt::format("{} trailing bytes after the value", v.count);
          },
          [](const DecodeError::InvalidBool& v) {
            // The width 4 includes the 0x prefix, so byte 2 prints as 0x02 and byte 255 as 0xff.
            return fmt::format("invalid bool byte {:#04x}", v.byte);
          },
          [](const DecodeError::InvalidOptionTag& v) {
            return fmt::format("invalid option tag {:#04x}", v.byte);
          },
          [](const DecodeError::InvalidUtf8&) { return std::string("string is not valid UTF-8"); },
          [](const DecodeError::UnknownVariant& v) {
            return fmt::format("unknown variant tag {} for {}", v.tag, v.type_name);
          },
      },
      e.kind);
}

std::optional<base::Cause> cause(const DecodeError&) {
  return std::nullopt;
}

std::string to_string(const FrameError& e) {
  return std::visit(Overloaded{
                        [](const FrameError::Io&) { return std::string("frame i/o failed"); },
                        [](const FrameError::TooLarge& v) {
                          return fmt::format("frame of {} bytes exceeds the limit of {}", v.len,
                                             v.max);
                        },
                        [](const FrameError::Truncated&) {
                          return std::string("stream ended in the middle of a frame");
                        },
                    },
                    e.kind);
}

std::optional<base::Cause> cause(const FrameError& e) {
  // Io is the one alternative that wraps another error; for the others get_if gives null and the
  // result is empty.
  if (auto io = e.get_if<FrameError::Io>()) return base::Cause::io(io->error);
  return std::nullopt;
}

}  // namespace tovarn::wire
