#pragma once
// One entry of the clipboard history and its stored form. Every device of the user writes and
// reads the stored body, so its layout is fixed byte for byte:
//
//   plain record   u8 version (1), u8 content tag, content fields, u64 copied_at, text device,
//                  u8 pinned                       (the binary codec, little-endian)
//   padded text    u32 record length, the record, zeros up to a multiple of 256
//   stored body    0x80, then the padded text sealed under the vault keyring with the clip
//                  label and the clip's item id as associated data
//
// The item id names the clip in its store and is not part of the record.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "tovarn/base/error.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/vault/keyring.hpp"
#include "tovarn/wire/codec.hpp"
#include "tovarn/wire/error.hpp"

namespace tovarn::clips {

// What was copied. Texts, HTML and PNG bytes wipe themselves when released. Two contents are
// equal when they are the same variant with every field byte-for-byte equal.
namespace content {
struct Text {
  static constexpr std::uint8_t kTag = 0;
  base::SecretString text;
  friend bool operator==(const Text&, const Text&) = default;
};
// A copy offered as HTML: the plain text derived from it and the HTML as copied.
struct Rich {
  static constexpr std::uint8_t kTag = 1;
  base::SecretString text;
  base::SecretString html;
  friend bool operator==(const Rich&, const Rich&) = default;
};
// Width and height in pixels and the PNG; the record does not check that they agree.
struct Picture {
  static constexpr std::uint8_t kTag = 2;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  base::SecretBytes png;
  friend bool operator==(const Picture&, const Picture&) = default;
};
}  // namespace content

using ClipContent = std::variant<content::Text, content::Rich, content::Picture>;
static_assert(content::Text::kTag == 0 && content::Rich::kTag == 1 && content::Picture::kTag == 2);

struct Clip {
  ClipContent content;
  std::uint64_t copied_at = 0;  // ms since 1970; refreshed when the same content is copied again
  std::string device;           // where it was copied, refreshed with the time
  bool pinned = false;          // listed first, never expired
  friend bool operator==(const Clip&, const Clip&) = default;
};

// The record's version byte.
inline constexpr std::uint8_t kClipVersion = 1;
// The first byte of a sealed body.
inline constexpr std::uint8_t kSealedMarker = 0x80;

namespace clip_seal_error {
struct NewerFormat {
  std::uint8_t version;
  friend bool operator==(const NewerFormat&, const NewerFormat&) = default;
};
struct Decode {
  wire::DecodeError error;
  friend bool operator==(const Decode&, const Decode&) = default;
};
struct NotSealed {
  friend bool operator==(const NotSealed&, const NotSealed&) = default;
};
// Carries the reason's text: a vault error's, or "its padding is not zero".
struct Open {
  std::string reason;
  friend bool operator==(const Open&, const Open&) = default;
};
}  // namespace clip_seal_error

// The failure of sealing, opening or decoding one clip.
struct ClipSealError : base::ErrorVariant<clip_seal_error::NewerFormat, clip_seal_error::Decode,
                                          clip_seal_error::NotSealed, clip_seal_error::Open> {
  using NewerFormat = clip_seal_error::NewerFormat;
  using Decode = clip_seal_error::Decode;
  using NotSealed = clip_seal_error::NotSealed;
  using Open = clip_seal_error::Open;
  using ErrorVariant::ErrorVariant;
};

std::string to_string(const ClipSealError& e);
std::optional<base::Cause> cause(const ClipSealError& e);

template <class T>
using SealResult = base::Result<T, ClipSealError>;

struct OpenedClip {
  std::uint32_t generation = 0;  // the vault key generation that sealed the body
  Clip clip;
};

// The stored body of `clip` under `id`, sealed with the keyring's newest key.
[[nodiscard]] SealResult<wire::Bytes> seal_clip(const Clip& clip, const vault::Keyring& keyring,
                                                const proto::ItemId& id);
[[nodiscard]] SealResult<OpenedClip> open_clip(std::span<const std::uint8_t> body,
                                               const vault::Keyring& keyring,
                                               const proto::ItemId& id);
// The plain record alone.
[[nodiscard]] SealResult<Clip> decode_clip(std::span<const std::uint8_t> record);

}  // namespace tovarn::clips
