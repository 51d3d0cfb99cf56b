// The clip record, its padding and its seal: what every device of the user writes and reads.
#include "tovarn/clips/record.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clips_testing.hpp"
#include "tovarn/vault/labels.hpp"

namespace tovarn::clips {
namespace {
namespace codec = wire::codec;
using namespace testing;

// A sealed body's bytes beside its padded text: the marker, the SealedItem's format, generation,
// nonce and length, and the cipher's tag.
constexpr std::size_t kSealOverhead = 1 + 1 + 4 + 24 + 4 + 16;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes str(std::string_view s) {
  Bytes out;
  codec::write_str(s, out);
  return out;
}
Bytes u32(std::uint32_t v) {
  Bytes out;
  codec::write_u32(v, out);
  return out;
}
Bytes u64(std::uint64_t v) {
  Bytes out;
  codec::write_u64(v, out);
  return out;
}

// A plain record written byte by byte: copied at 5 on "dev".
Bytes record(std::uint8_t version, std::uint8_t tag, const Bytes& fields, std::uint8_t pinned = 0,
             const Bytes& device = str("dev")) {
  return cat({{version, tag}, fields, u64(5), device, {pinned}});
}

// The length prefix, the record and `zeros` zero bytes.
Bytes padded(const Bytes& record, std::size_t zeros) {
  return cat({u32(static_cast<std::uint32_t>(record.size())), record, Bytes(zeros, 0)});
}
Bytes padded(const Bytes& record) {
  return padded(record, 256 - (4 + record.size()) % 256);
}

// A stored body of any plain text, sealed the way clips are.
Bytes body_of(const Keyring& ring, const ItemId& id, const Bytes& plain,
              std::string_view label = vault::labels::kClip) {
  auto sealed = ring.seal_item(label, id, plain);
  if (!sealed) ADD_FAILURE() << to_string(sealed.error());
  return cat({{kSealedMarker}, sealed ? *sealed : Bytes{}});
}

std::string outcome_of(const SealResult<OpenedClip>& r) {
  return r ? std::string("ok") : to_string(r.error());
}

Clip clip_of(ClipContent content, std::uint64_t at, std::string device, bool pinned) {
  return Clip{std::move(content), at, std::move(device), pinned};
}

TEST(ClipRecord, EveryContentSealsAndOpensUnderTheNewestKey) {
  const Keyring ring = keyring_of({1, 2});
  const ItemId id = id_of(1);
  const Clip clips[] = {
      clip_of(text("hello"), 1700000000123, "laptop", false),
      clip_of(rich("naïve", "<b>naïve</b>"), 1, "desk", true),
      // The record does not check a picture's size against its PNG.
      clip_of(picture(7, 9, {0x89, 'P', 'N', 'G', 0, 1}), 0xFFFFFFFFFFFFFFFF, "", false),
      clip_of(text(""), 0, "", false),
  };
  for (const auto& clip : clips) {
    auto body = seal_clip(clip, ring, id);
    ASSERT_TRUE(body) << to_string(body.error());
    EXPECT_EQ(body->front(), kSealedMarker);
    auto opened = open_clip(*body, ring, id);
    ASSERT_TRUE(opened) << to_string(opened.error());
    EXPECT_EQ(opened->generation, 2u);
    EXPECT_EQ(opened->clip, clip);
  }
}

TEST(ClipRecord, AnOlderKeyStillOpensAndReportsItsGeneration) {
  const Clip clip = clip_of(text("old"), 10, "phone", true);
  auto body = seal_clip(clip, keyring_of({1}), id_of(1));
  ASSERT_TRUE(body);
  auto opened = open_clip(*body, keyring_of({1, 2, 3}), id_of(1));
  ASSERT_TRUE(opened) << to_string(opened.error());
  EXPECT_EQ(opened->generation, 1u);
  EXPECT_EQ(opened->clip, clip);
}

TEST(ClipRecord, SealingTwiceGivesTwoBodiesThatBothOpen) {
  const Keyring ring = keyring_of({1});
  const Clip clip = clip_of(text("twice"), 3, "dev", false);
  auto a = seal_clip(clip, ring, id_of(1));
  auto b = seal_clip(clip, ring, id_of(1));
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(open_clip(*a, ring, id_of(1))->clip, clip);
  EXPECT_EQ(open_clip(*b, ring, id_of(1))->clip, clip);
}

// The padded text inside a body: record length, record, zeros to a multiple of 256.
TEST(ClipRecord, PaddingFillsToTheNextMultipleOf256) {
  const Keyring ring = keyring_of({1});
  const ItemId id = id_of(1);
  struct Case {
    std::size_t record;  // the record's length, made up by the device name
    std::size_t padded;
  };
  // An empty text on an unnamed device is the shortest record: 19 bytes.
  for (auto [length, padded_length] :
       {Case{19, 256}, Case{252, 256}, Case{253, 512}, Case{508, 512}, Case{509, 768}}) {
    const Clip clip = clip_of(text(""), 42, std::string(length - 19, 'd'), false);
    auto body = seal_clip(clip, ring, id);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->size(), padded_length + kSealOverhead) << length;
    auto plain = ring.open_item(vault::labels::kClip, id, std::span(*body).subspan(1));
    ASSERT_TRUE(plain);
    EXPECT_EQ(Bytes(plain->begin(), plain->begin() + 4), u32(static_cast<std::uint32_t>(length)));
    EXPECT_EQ(Bytes(plain->begin() + 4 + static_cast<std::ptrdiff_t>(length), plain->end()),
              Bytes(padded_length - 4 - length, 0))
        << length;
  }
}

TEST(ClipRecord, AnyNumberOfZerosPadsAndNoneAtAll) {
  const Keyring ring = keyring_of({1});
  const Bytes good = record(1, 0, str("hi"), 1);
  for (std::size_t zeros : {0, 1, 3, 1000}) {
    auto opened = open_clip(body_of(ring, id_of(1), padded(good, zeros)), ring, id_of(1));
    ASSERT_TRUE(opened) << zeros << ": " << to_string(opened.error());
    EXPECT_EQ(opened->clip, clip_of(text("hi"), 5, "dev", true));
  }
}

// Every way a stored body can fail to give a clip, with the text a user or a log sees.
TEST(ClipRecord, FailuresAndTheirTexts) {
  const Keyring ring = keyring_of({1});
  const ItemId id = id_of(1);
  const std::string id_hex = proto::to_string(id);
  const Bytes good = record(1, 0, str("hi"));
  Bytes sealed_good = body_of(ring, id, padded(good));
  Bytes bad_padding = padded(good);
  bad_padding.back() = 1;
  Bytes unknown_format = sealed_good;
  unknown_format[1] = 2;
  const std::string damaged = fmt::format(
      "the clip does not open: item {} is damaged: does not open with the vault key", id_hex);
  struct Case {
    const char* name;
    Bytes body;
    std::string text;
  };
  const Case cases[] = {
      {"empty body", {}, "the clip is not sealed"},
      {"no marker", Bytes(sealed_good.begin() + 1, sealed_good.end()), "the clip is not sealed"},
      {"a plain record", padded(good), "the clip is not sealed"},
      {"sealed for another id", body_of(ring, id_of(2), padded(good)), damaged},
      {"a note's label", body_of(ring, id, padded(good), vault::labels::kPrivateNote), damaged},
      {"a vault item's label", body_of(ring, id, padded(good), vault::labels::kPrivateEntry),
       damaged},
      {"a body cut short", Bytes(sealed_good.begin(), sealed_good.end() - 1),
       fmt::format("the clip does not open: item {} is damaged: unexpected end of input: needed "
                   "{} bytes, {} left",
                   id_hex, 256 + 16, 256 + 15)},
      {"a key the keyring lacks", body_of(keyring_of({1, 2, 3}), id, padded(good)),
       fmt::format("the clip does not open: item {} is sealed under key generation 3, which the "
                   "keyring does not have",
                   id_hex)},
      {"a newer sealed format", unknown_format,
       fmt::format("the clip does not open: item {} has format 2, newer than this program "
                   "understands; update tovarn-pass",
                   id_hex)},
      {"padding not zero", body_of(ring, id, bad_padding),
       "the clip does not open: its padding is not zero"},
      {"no room for the length", body_of(ring, id, {1, 0}),
       "the clip does not read: unexpected end of input: needed 4 bytes, 2 left"},
      {"record shorter than its length", body_of(ring, id, cat({u32(300), good, Bytes(10, 0)})),
       fmt::format("the clip does not read: unexpected end of input: needed 300 bytes, {} left",
                   good.size() + 10)},
      {"pinned cut off", body_of(ring, id, padded(Bytes(good.begin(), good.end() - 1))),
       "the clip does not read: unexpected end of input: needed 1 bytes, 0 left"},
      {"empty record", body_of(ring, id, padded({})),
       "the clip does not read: unexpected end of input: needed 1 bytes, 0 left"},
      {"version 0", body_of(ring, id, padded(record(0, 0, str("hi")))),
       "clip format 0 is from a newer tovarn clips"},
      {"version 2", body_of(ring, id, padded(record(2, 0, str("hi")))),
       "clip format 2 is from a newer tovarn clips"},
      {"version 255", body_of(ring, id, padded(record(255, 0, {}))),
       "clip format 255 is from a newer tovarn clips"},
      {"content tag 3", body_of(ring, id, padded(record(1, 3, str("hi")))),
       "the clip does not read: unknown variant tag 3 for Content"},
      {"pinned byte 2", body_of(ring, id, padded(record(1, 0, str("hi"), 2))),
       "the clip does not read: invalid bool byte 0x02"},
      {"text not UTF-8", body_of(ring, id, padded(record(1, 0, str("\xff")))),
       "the clip does not read: string is not valid UTF-8"},
      {"html not UTF-8", body_of(ring, id, padded(record(1, 1, cat({str("a"), str("\xc3")})))),
       "the clip does not read: string is not valid UTF-8"},
      {"device not UTF-8",
       body_of(ring, id, padded(record(1, 0, str("a"), 0, str("\xed\xa0\x80")))),
       "the clip does not read: string is not valid UTF-8"},
      {"picture cut short", body_of(ring, id, padded(record(1, 2, cat({u32(1), u32(1), u32(99)})))),
       "the clip does not read: unexpected end of input: needed 99 bytes, 16 left"},
      {"bytes after pinned", body_of(ring, id, padded(cat({good, {7, 7}}))),
       "the clip does not read: 2 trailing bytes after the value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of(open_clip(c.body, ring, id)), c.text) << c.name;
  }
}

TEST(ClipRecord, DecodingTheRecordAlone) {
  auto clip = decode_clip(record(1, 1, cat({str("t"), str("<p>t</p>")}), 1, str("pc")));
  ASSERT_TRUE(clip) << to_string(clip.error());
  EXPECT_EQ(*clip, clip_of(rich("t", "<p>t</p>"), 5, "pc", true));
  EXPECT_EQ(decode_clip({}).error(),
            ClipSealError(ClipSealError::Decode{wire::DecodeError::UnexpectedEnd{1, 0}}));
  EXPECT_EQ(decode_clip(record(0, 0, str(""))).error(),
            ClipSealError(ClipSealError::NewerFormat{0}));
}

}  // namespace
}  // namespace tovarn::clips
