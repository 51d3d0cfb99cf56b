/*
 * Turns a clip into a sealed body and back. seal_clip lays out a length, the record and zero
 * padding in one buffer, has the keyring seal it and puts a marker byte in front; open_clip undoes
 * these steps in reverse and hands the bare record to decode_clip. Writers and readers share no
 * description of the layout, so the field order in seal_clip and write_content must match
 * read_fields and read_content, and content_length must agree with the bytes written.
 */
#include "tovarn/clips/record.hpp"

#include <algorithm>

#include "tovarn/base/check.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/vault/labels.hpp"

namespace tovarn::clips {
namespace codec = wire::codec;

namespace {

// The record length in front of the record, and the block the padded text fills.
constexpr std::size_t kLengthSize = 4;
constexpr std::size_t kPadBlock = 256;
// version, tag, copied_at, the device's length, pinned
constexpr std::size_t kRecordFixed = 1 + 1 + 8 + 4 + 1;

// Counts what write_content will write: each 4 is a u32, either a length prefix or a picture's
// width or height. A field added there must be counted here too, or the check in seal_clip fails.
std::size_t content_length(const ClipContent& content) {
  return std::visit(
      base::Overloaded{
          [](const content::Text& c) { return 4 + c.text.size(); },
          [](const content::Rich& c) { return 4 + c.text.size() + 4 + c.html.size(); },
          [](const content::Picture& c) { return 4 + 4 + 4 + c.png.size(); },
      },
      content);
}

// The tag comes from the type of the held alternative, and read_content switches on the same
// constants.
std::uint8_t tag_of(const ClipContent& content) {
  return std::visit([](const auto& c) { return std::remove_cvref_t<decltype(c)>::kTag; }, content);
}

void write_content(const ClipContent& content, base::SecretBytes& out) {
  std::visit(base::Overloaded{
                 [&](const content::Text& c) { codec::write_str(c.text.view(), out); },
                 [&](const content::Rich& c) {
                   codec::write_str(c.text.view(), out);
                   codec::write_str(c.html.view(), out);
                 },
                 [&](const content::Picture& c) {
                   codec::write_u32(c.width, out);
                   codec::write_u32(c.height, out);
                   codec::write_bytes(c.png, out);
                 },
             },
             content);
}

ClipSealError decode_error(wire::DecodeError e) {
  return ClipSealError::Decode{std::move(e)};
}

// Picks the alternative by its tag and reads its fields in the order write_content wrote them. A
// tag that matches none of the cases is a decode error that carries the tag.
wire::Result<ClipContent> read_content(std::uint8_t tag, wire::Input& in) {
  switch (tag) {
    case content::Text::kTag: {
      TOVARN_TRY(text, codec::read_secret_string(in));
      return content::Text{std::move(text)};
    }
    case content::Rich::kTag: {
      TOVARN_TRY(text, codec::read_secret_string(in));
      TOVARN_TRY(html, codec::read_secret_string(in));
      return content::Rich{std::move(text), std::move(html)};
    }
    case content::Picture::kTag: {
      TOVARN_TRY(width, codec::read_u32(in));
      TOVARN_TRY(height, codec::read_u32(in));
      TOVARN_TRY(png, codec::read_secret_bytes(in));
      return content::Picture{width, height, std::move(png)};
    }
    default:
      return std::unexpected(wire::DecodeError::UnknownVariant{"Content", tag});
  }
}

// Everything after the version byte.
wire::Result<Clip> read_fields(wire::Input in) {
  TOVARN_TRY(tag, codec::read_u8(in));
  TOVARN_TRY(content, read_content(tag, in));
  TOVARN_TRY(copied_at, codec::read_u64(in));
  TOVARN_TRY(device, codec::read_string(in));
  TOVARN_TRY(pinned, codec::read_bool(in));
  TOVARN_TRY_VOID(codec::finish(in));
  return Clip{std::move(content), copied_at, std::move(device), pinned};
}

}  // namespace

SealResult<wire::Bytes> seal_clip(const Clip& clip, const vault::Keyring& keyring,
                                  const proto::ItemId& id) {
  const std::size_t n = kRecordFixed + content_length(clip.content) + clip.device.size();
  // Rounds up to whole blocks, so the plaintext's size shows the record's length only roughly.
  // Text "hello" from device "mac" gives n = 15 + 9 + 3 = 27, and 4 + 27 = 31 becomes 256. At n =
  // 252 the block is exactly full and no padding follows; n = 253 takes 512.
  const std::size_t padded = (kLengthSize + n + kPadBlock - 1) / kPadBlock * kPadBlock;
  // The record is written straight into the padded text, which wipes itself on every return.
  base::SecretBytes plain;
  // Room for the padded size up front, so that neither the writes nor the resize has to move the
  // plaintext to a larger buffer.
  plain.reserve(padded);
  codec::write_len(n, plain);
  codec::write_u8(kClipVersion, plain);
  codec::write_u8(tag_of(clip.content), plain);
  write_content(clip.content, plain);
  codec::write_u64(clip.copied_at, plain);
  codec::write_str(clip.device, plain);
  codec::write_bool(clip.pinned, plain);
  // The length went in before the record, from the computed n. Were it off, open_clip would cut
  // the record in the wrong place.
  base::expects(plain.size() == kLengthSize + n, "the record has the length computed for it");
  plain.resize(padded, 0);

  // open_clip must pass the same label and id as are given here.
  auto sealed = keyring.seal_item(vault::labels::kClip, id, plain);
  if (!sealed) return std::unexpected(ClipSealError::Open{vault::to_string(sealed.error())});
  wire::Bytes body;
  body.reserve(1 + sealed->size());
  // The marker stays outside the sealed bytes, so open_clip can turn away a body without it before
  // using the keyring.
  body.push_back(kSealedMarker);
  body.insert(body.end(), sealed->begin(), sealed->end());
  return body;
}

SealResult<OpenedClip> open_clip(std::span<const std::uint8_t> body, const vault::Keyring& keyring,
                                 const proto::ItemId& id) {
  // The empty check comes first because front() on an empty span is undefined.
  if (body.empty() || body.front() != kSealedMarker) {
    return std::unexpected(ClipSealError::NotSealed{});
  }
  // The opened text is a SecretBytes: it wipes itself whichever way this returns.
  auto opened = keyring.open_item_with_generation(vault::labels::kClip, id, body.subspan(1));
  if (!opened) return std::unexpected(ClipSealError::Open{vault::to_string(opened.error())});
  wire::Input in = opened->plain;
  auto length = codec::read_u32(in);
  if (!length) return std::unexpected(decode_error(length.error()));
  // After this, `in` holds just the bytes behind the record, which is what the padding check below
  // looks at.
  auto record = codec::take(in, *length);
  if (!record) return std::unexpected(decode_error(record.error()));
  if (std::any_of(in.begin(), in.end(), [](std::uint8_t b) { return b != 0; })) {
    return std::unexpected(ClipSealError::Open{"its padding is not zero"});
  }
  // `record` is a view into opened->plain, so `opened` has to live until the clip is decoded.
  TOVARN_TRY(clip, decode_clip(*record));
  return OpenedClip{opened->generation, std::move(clip)};
}

SealResult<Clip> decode_clip(std::span<const std::uint8_t> record) {
  wire::Input in = record;
  auto version = codec::read_u8(in);
  if (!version) return std::unexpected(decode_error(version.error()));
  // Checked before any other field is read, since the layout that read_fields expects belongs to
  // this one version.
  if (*version != kClipVersion) return std::unexpected(ClipSealError::NewerFormat{*version});
  auto clip = read_fields(in);
  if (!clip) return std::unexpected(decode_error(clip.error()));
  return std::move(*clip);
}

}  // namespace tovarn::clips
