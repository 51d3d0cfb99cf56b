/*
 * Turns noise and protocol errors into text and into the deeper error behind them. Each of the two
 * error types has a pair of functions: to_string words the error itself, and cause hands on the
 * nested error, if there is one, as a base::Cause. Texts such as "connection i/o failed" leave the
 * reason out, so a full report needs both. ProtoError::from_frame sorts frame errors into
 * ProtoErrors, and channel.cpp passes it each frame read that fails.
 */
#include "tovarn/proto/error.hpp"

#include <fmt/format.h>

#include "tovarn/base/overloaded.hpp"

namespace tovarn::proto {
using base::Overloaded;

// A phrase without a subject, in octal: mode 0644 gives "has mode 644", which the key file text
// below puts after the path.
std::string to_string(const Exposure& e) { return fmt::format("has mode {:o}", e.mode); }

std::string to_string(const NoiseError& e) {
  // std::visit needs a visitor that takes every alternative, so a kind added to NoiseError does
  // not compile until it has a text here.
  return std::visit(
      Overloaded{
          [](const NoiseError::Decrypt&) {
            return std::string("a message failed authentication");
          },
          [](const NoiseError::WeakKey&) {
            return std::string("the peer's key gives an all-zero shared secret");
          },
          [](const NoiseError::ShortMessage& v) {
            return fmt::format("message of {} bytes is too short: {} needed", v.len, v.needed);
          },
          [](const NoiseError::TooLong& v) {
            return fmt::format("message of {} bytes exceeds the limit of {}", v.len, v.max);
          },
          [](const NoiseError::NonceExhausted&) {
            return std::string("the cipher's nonces are used up");
          },
          [](const NoiseError::OutOfOrder&) {
            return std::string("handshake step taken out of turn");
          },
          [](const NoiseError::Random&) {
            return std::string("could not read random bytes for a key");
          },
          [](const NoiseError::Crypto& v) { return fmt::format("{} failed", v.what); },
      },
      e.kind);
}

std::optional<base::Cause> cause(const NoiseError& e) {
  // Only Random is given a cause, the system error it holds; the other kinds have just their text.
  if (auto r = e.get_if<NoiseError::Random>()) return base::Cause::io(r->error);
  return std::nullopt;
}

ProtoError ProtoError::from_frame(wire::FrameError e) {
  // This becomes the same Truncated that channel.cpp returns when the stream ends where another
  // frame is due, so callers test one kind for both. Other frame errors are kept whole inside
  // Frame, where cause can reach them.
  if (e.is<wire::FrameError::Truncated>()) return Truncated{};
  return Frame{std::move(e)};
}

std::string to_string(const ProtoError& e) {
  return std::visit(
      Overloaded{
          [](const ProtoError::Io&) { return std::string("connection i/o failed"); },
          [](const ProtoError::Frame&) {
            return std::string("reading or writing a frame failed");
          },
          [](const ProtoError::Decode&) { return std::string("could not decode a message"); },
          [](const ProtoError::Noise&) {
            return std::string("noise handshake or decryption failed");
          },
          [](const ProtoError::KeyFile& v) {
            // The problem is visited inside the outer visit because the path lives in v and not in
            // the problem, hence the captures by reference.
            return std::visit(
                Overloaded{
                    [&](const KeyFileProblem::Io&) {
                      // The reason is not in this text; cause returns the system error for this
                      // kind.
                      return fmt::format("key file {}", v.path.string());
                    },
                    [&](const KeyFileProblem::TooOpen& t) {
                      return fmt::format(
                          "key file {} {}; it must not be accessible by group or others "
                          "(chmod 600)",
                          v.path.string(), to_string(t.exposure));
                    },
                    [&](const KeyFileProblem::Malformed&) {
                      return fmt::format("key file {} is malformed (expected 64 hex characters)",
                                         v.path.string());
                    },
                },
                v.problem.kind);
          },
          [](const ProtoError::ServerKeyMismatch& v) {
            // Both keys go through the fmt::formatter of PublicKey and so print as 64 hex digits
            // each.
            return fmt::format("server presented key {}, but {} is pinned for it", v.presented,
                               v.pinned);
          },
          [](const ProtoError::MessageTooLarge& v) {
            // Channel uses this in both directions: len is the size of a request to be sent or the
            // size a peer's header announces.
            return fmt::format("message of {} bytes exceeds the limit of {}", v.len, v.max);
          },
          [](const ProtoError::Truncated&) {
            return std::string("peer closed the connection unexpectedly");
          },
          [](const ProtoError::Protocol& v) {
            return fmt::format("protocol violation: {}", v.text);
          },
      },
      e.kind);
}

std::optional<base::Cause> cause(const ProtoError& e) {
  // The last lambda is generic and catches the alternatives not named before it, since an exact
  // non-template match wins. A new kind with a nested error therefore compiles without a lambda of
  // its own, but reports no cause until it has one.
  return std::visit(
      Overloaded{
          [](const ProtoError::Io& v) -> std::optional<base::Cause> {
            return base::Cause::io(v.error);
          },
          [](const ProtoError::Frame& v) -> std::optional<base::Cause> {
            return base::Cause::of(v.error);
          },
          [](const ProtoError::Decode& v) -> std::optional<base::Cause> {
            return base::Cause::of(v.error);
          },
          [](const ProtoError::Noise& v) -> std::optional<base::Cause> {
            return base::Cause::of(v.error);
          },
          [](const ProtoError::KeyFile& v) -> std::optional<base::Cause> {
            if (auto io = v.problem.get_if<KeyFileProblem::Io>()) return base::Cause::io(io->error);
            return std::nullopt;
          },
          [](const auto&) -> std::optional<base::Cause> { return std::nullopt; },
      },
      e.kind);
}

}  // namespace tovarn::proto
