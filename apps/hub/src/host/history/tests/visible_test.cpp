// The merged list, search, the detail texts, the masked secret and shrinking pictures.

#include "history_testing.hpp"

#include <gtest/gtest.h>

namespace tovarn::hub::history::test {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;

tc::ClipContent picture_of(std::uint32_t w, std::uint32_t h, std::size_t png_bytes) {
  return tc::content::Picture{w, h, base::SecretBytes(png_bytes, 7)};
}

TEST(VisibleList, EqualContentsMergeAcrossDevicesAndServers) {
  Hub hub({"a", "b"});
  auto& a = hub.store(0);
  auto& b = hub.store(1);
  const auto& ka = hub.vault(0).keyring;
  const auto& kb = hub.vault(1).keyring;
  // The same text from two devices into one server, one of them pinned.
  auto laptop = tc::add(a, ka, text("shared"), "laptop", 100);
  auto phone = tc::add(a, ka, text("shared"), "phone", 300);
  ASSERT_TRUE(laptop && phone);
  ASSERT_TRUE(tc::set_pinned(a, ka, *laptop, true));
  // The same picture in both servers; a rich and a plain copy of one text stay apart.
  auto pa = tc::add(a, ka, picture_of(2, 2, 40), "", 200);
  auto pb = tc::add(b, kb, picture_of(2, 2, 40), "", 250);
  ASSERT_TRUE(pa && pb);
  ASSERT_TRUE(tc::add(b, kb, text("word"), "", 400));
  ASSERT_TRUE(tc::add(b, kb, rich("word", "<b>word</b>"), "", 400));
  ASSERT_TRUE(tc::add(b, kb, text("old"), "",
                      static_cast<std::uint64_t>(-5)));  // before 1970 sorts as long ago

  auto listed = visible_clips(hub.history, hub.host);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 5u);
  const VisibleClip& shared = (*listed)[0];
  EXPECT_EQ(shared.content, text("shared"));
  EXPECT_TRUE(shared.pinned);
  EXPECT_EQ(shared.device, "phone");
  EXPECT_EQ(shared.copied_at, 300);
  // Found in the store's order: the most recently modified row first.
  EXPECT_EQ(shared.locations, (std::vector<VisibleClip::Location>{{0, *laptop}, {0, *phone}}));
  EXPECT_EQ(shared.locations.size(), 2u);
  // Equal times keep the order found: the store lists the newest-modified first.
  EXPECT_EQ((*listed)[1].copied_at, 400);
  EXPECT_EQ((*listed)[2].copied_at, 400);
  EXPECT_NE((*listed)[1].content, (*listed)[2].content);
  const VisibleClip& pic = (*listed)[3];
  EXPECT_EQ(pic.copied_at, 250);
  EXPECT_EQ(pic.locations, (std::vector<VisibleClip::Location>{{0, *pa}, {1, *pb}}));
  EXPECT_EQ((*listed)[4].content, text("old"));

  // A locked server's clips are not listed; a store that does not open fails the list.
  hub.vault(0).unlocked = false;
  listed = visible_clips(hub.history, hub.host);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 4u);
  hub.vault(0).unlocked = true;
  Hub broken({"x"});
  fs::create_directories(broken.db(0));
  listed = visible_clips(broken.history, broken.host);
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().starts_with("Could not open the clips: ")) << listed.error();
}

TEST(VisibleList, Search) {
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"", "anything", true},
      {"", "", true},
      {"straße", "DIE STRASSE", false},  // the candidate is lowered, not folded
      {"strasse", "DIE STRASSE", true},
      {"meeting", "Team MEETING at 10", true},
      {"σας", "ΣΑΣ", true},  // a final sigma lowers to its final form
      {"x", "", false},      // a picture's candidate is empty
  };
  for (const auto& [search, candidate, want] : cases)
    EXPECT_EQ(matches_search(search, candidate), want) << search << " in " << candidate;
  EXPECT_EQ(search_text(rich("plain", "<b>html</b>")), "plain");
  EXPECT_EQ(search_text(picture_of(1, 1, 3)), "");
}

TEST(VisibleList, DetailTexts) {
  struct Case {
    tc::ClipContent content;
    std::string title, detail;
  };
  const Case cases[] = {
      {text(" https://x.test \n"), "https://x.test", "Link"},
      {text("a@b.test"), "a@b.test", "Email address"},
      {text("#ff0000"), "#ff0000", "Color"},
      {text("{\"a\":[1,2]}"), "{\n  \"a\": [\n    1,\n    2\n  ]\n}",
       "JSON, 11 characters, 1 line"},
      {text("int f() {\n    return 1;\n}"), "int f() {\n    return 1;\n}",
       "Code, 25 characters, 3 lines"},
      {rich(" two words ", "<i>two</i> words"), " two words ",
       "Rich text, 2 words, 11 characters, 1 line"},
      {text("just some words"), "just some words", "3 words, 15 characters, 1 line"},
      {picture_of(1000, 500, 1048575), "", "Picture, 1000 × 500 pixels, 1024 KB"},
      {picture_of(3, 4, 1572864), "", "Picture, 3 × 4 pixels, 1.5 MB"},
      {picture_of(3, 4, 1), "", "Picture, 3 × 4 pixels, 1 KB"},
  };
  for (const auto& c : cases) {
    const VisibleClip clip{.device = "",
                           .content = c.content,
                           .copied_at = kNow - 5 * 60'000,
                           .pinned = false,
                           .locations = {}};
    const ClipDetails d = clip_row_text(clip, std::nullopt, kNow);
    EXPECT_EQ(d.title, c.title);
    EXPECT_EQ(d.detail, c.detail) << c.title;
    EXPECT_EQ(d.copied, "Copied 5 min ago");
    EXPECT_FALSE(d.secret);
  }
  // JSON that no longer parses stays as it is, with the JSON detail.
  const VisibleClip cut{.device = "laptop",
                        .content = text("[1, 2"),
                        .copied_at = kNow,
                        .pinned = true,
                        .locations = {}};
  ui::RgbaImage preview{1, 1, std::make_shared<std::vector<std::uint8_t>>(4, 0)};
  const ClipDetails d = clip_row_text(cut, preview, kNow);
  EXPECT_EQ(d.copied, "Copied just now on laptop, pinned");
  EXPECT_EQ(d.preview, preview);
  EXPECT_EQ(d.title, "[1, 2");

  const SecretClip secret{.text = base::SecretString(kToken),
                          .expires = {},
                          .id = {},
                          .copied_at = kNow - 2 * 3600'000};
  const ClipDetails s = secret_row_text(secret, kNow);
  EXPECT_EQ(s.title, "ghp_••••••••••••");
  EXPECT_EQ(s.detail, "Looks like a secret: kept on this device for a minute, not synced.");
  EXPECT_EQ(s.copied, "Copied 2 h ago");
  EXPECT_TRUE(s.secret);
  EXPECT_TRUE(std::holds_alternative<tc::kind::Text>(s.kind));
  EXPECT_FALSE(s.preview);
}

TEST(VisibleList, MaskedSecret) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  hunter2  ", "hunt••••••••••••"},
      {"-----BEGIN RSA PRIVATE KEY-----\r\nMIIE\n-----END", "-----BEGIN RSA PRIVATE KEY-----"},
      {"-----BEGIN", "----••••••••••••"},  // not longer than 10 characters
      {"-----BEGIN \nx", "-----BEGIN "},
      {"ключ-секрет", "ключ••••••••••••"},
      {"ab", "ab••••••••••••"},
  };
  for (const auto& [secret, want] : cases) EXPECT_EQ(clips::masked_secret(secret), want) << secret;
}

TEST(VisibleList, ShrinkingPictures) {
  auto gradient = [](std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7);
    return px;
  };
  struct Case {
    std::uint32_t w, h, largest, want_w, want_h;
  };
  const Case cases[] = {
      {1000, 500, 72, 72, 36}, {10, 10, 72, 10, 10}, {1, 5000, 800, 1, 800},
      {5000, 1, 72, 72, 1},    {0, 7, 72, 0, 7},     {3, 0, 800, 3, 0},
  };
  for (const auto& c : cases) {
    const auto px = gradient(c.w, c.h);
    const Picture out = shrink_picture(c.w, c.h, px, c.largest);
    EXPECT_EQ(out.width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(out.height, c.want_h) << c.w << "x" << c.h;
    EXPECT_EQ(out.pixels.size(), std::size_t{out.width} * out.height * 4);
    if (c.w == c.want_w && c.h == c.want_h) {
      EXPECT_TRUE(std::ranges::equal(out.pixels, px));  // kept pixel for pixel
    }
  }
  // Each output pixel averages its box, rounded down, channel by channel.
  const std::vector<std::uint8_t> two_by_two{0, 10, 255, 1, 1, 11, 255, 2,
                                             2, 12, 254, 3, 4, 13, 254, 4};
  const Picture one = shrink_picture(2, 2, two_by_two, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(one.pixels.begin(), one.pixels.end()),
            (std::vector<std::uint8_t>{1, 11, 254, 2}));
}

}  // namespace
}  // namespace tovarn::hub::history::test
