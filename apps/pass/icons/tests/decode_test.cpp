/*
 * Runs the icon decoder and scaler over sample pictures and over pixel buffers built here, and
 * checks sizes, error texts and pixel values. Decoding goes from a file's bytes through
 * decode_icon to an icon of four bytes a pixel; fit_icon is called directly where a test needs
 * known pixels. One test compares the scaler with Pillow, so it needs /usr/bin/python3 with that
 * library. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "tovarn/pass/icon_fetch.hpp"
#include "tovarn/pass/icon_pages.hpp"
#include "tovarn/testing/program.hpp"

namespace tovarn::pass::siteicons {
namespace {

std::string data(const char* name) {
  return std::string(TOVARN_TEST_DATA) + "/" + name;
}

// Readable pictures are scaled so that the longer side becomes 64 and the shape is kept: 20 x 10
// grows by 3.2 to 64 x 32, and 128 x 64 is halved. The 1025-pixel picture is one pixel past the
// largest side allowed.
TEST(IconDecode, SizesAndFormats) {
  struct Case {
    const char* file;
    std::uint32_t width, height;  // 0: unreadable, with `error`
    const char* error;
  } cases[] = {
      {"fav16.png", 64, 64, ""},
      {"single16.ico", 64, 64, ""},
      {"multi.ico", 64, 64, ""},
      {"plain20x10.bmp", 64, 32, ""},
      {"opaque128x64.png", 64, 32, ""},
      {"wide1025x10.png", 0, 0, "the picture is 1025 x 10 pixels, more than 1024 on a side"},
      {"icon.gif", 0, 0, "not a PNG, ICO or BMP picture"},
      {"icon.jpg", 0, 0, "not a PNG, ICO or BMP picture"},
      {"icon.svg", 0, 0, "not a PNG, ICO or BMP picture"},
  };
  for (const auto& c : cases) {
    auto icon = decode_icon(test::read_bytes(data(c.file)));
    if (c.width == 0) {
      ASSERT_FALSE(icon.has_value()) << c.file;
      EXPECT_EQ(to_string(icon.error()), std::string("the icon cannot be read: ") + c.error);
      continue;
    }
    ASSERT_TRUE(icon.has_value()) << c.file << ": " << to_string(icon.error());
    EXPECT_EQ(icon->width, c.width) << c.file;
    EXPECT_EQ(icon->height, c.height) << c.file;
    EXPECT_EQ(icon->pixels.size(), std::size_t{c.width} * c.height * 4) << c.file;
  }
}

TEST(IconDecode, DamagedPicturesAreUnreadable) {
  auto png = test::read_bytes(data("fav16.png"));
  // Half the file still begins with a whole PNG signature, so the failure has to come from
  // decoding the rest.
  png.resize(png.size() / 2);
  auto icon = decode_icon(png);
  ASSERT_FALSE(icon.has_value());
  EXPECT_TRUE(icon.error().is<IconError::Unreadable>());
}

// Pillow's Lanczos filter as an independent check of ours. It premultiplies alpha and ours does
// not, so the picture is opaque.
TEST(IconDecode, ScalingMatchesPillow) {
  auto icon = decode_icon(test::read_bytes(data("opaque128x64.png")));
  ASSERT_TRUE(icon.has_value());
  const auto pillow = testing::run_program(
      {"/usr/bin/python3", "-c",
       "import sys; from PIL import Image; "
       "im = Image.open(sys.argv[1]).convert('RGBA').resize((64, 32), Image.LANCZOS); "
       "sys.stdout.write(im.tobytes().hex())",
       data("opaque128x64.png")});
  ASSERT_TRUE(pillow.exited_zero) << pillow.text;
  // Two hex digits stand for one byte: 64 x 32 x 4 is 8192 bytes, so 16384 digits. The check also
  // keeps substr below inside the text.
  ASSERT_EQ(pillow.text.size(), icon->pixels.size() * 2);
  int worst = 0;
  for (std::size_t i = 0; i < icon->pixels.size(); ++i) {
    const int theirs = std::stoi(pillow.text.substr(i * 2, 2), nullptr, 16);
    worst = std::max(worst, std::abs(theirs - icon->pixels[i]));
  }
  EXPECT_LE(worst, 2);
}

TEST(IconDecode, FitKeepsExactSizeAndScalesUp) {
  std::vector<std::uint8_t> pixels(64 * 64 * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  // A picture that already measures 64 x 64 must come back byte for byte, not filtered.
  EXPECT_EQ(fit_icon(64, 64, pixels).pixels, pixels);
  // One solid colour stays that colour whatever the scale.
  const std::vector<std::uint8_t> solid = {10, 200, 30, 128, 10, 200, 30, 128};
  const Icon up = fit_icon(2, 1, solid);
  EXPECT_EQ(up.width, 64u);
  EXPECT_EQ(up.height, 32u);
  for (std::size_t i = 0; i < up.pixels.size(); i += 4)
    ASSERT_EQ((std::vector<std::uint8_t>(up.pixels.begin() + static_cast<long>(i),
                                         up.pixels.begin() + static_cast<long>(i) + 4)),
              (std::vector<std::uint8_t>{10, 200, 30, 128}));
  // 1 x 1000 scaled to a height of 64 would be 0.064 pixels wide; the width is held at 1.
  const std::vector<std::uint8_t> tall(1 * 1000 * 4, 255);
  const Icon thin = fit_icon(1, 1000, tall);
  EXPECT_EQ(thin.width, 1u);
  EXPECT_EQ(thin.height, 64u);
}

// The fuzz corpus of the signature check, through the real decoder: nothing crashes, and what
// the check refuses the decoder refuses too.
TEST(IconDecode, SignatureCorpusReplays) {
  const std::filesystem::path corpus =
      std::filesystem::path(TOVARN_SOURCE_DIR) / "apps/pass/icons/pages/fuzz/signature_corpus";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const auto bytes = test::read_bytes(entry.path());
    const auto icon = decode_icon(bytes);
    // The check runs one way: bytes with a good signature may still fail to decode, so there is no
    // else branch.
    if (!read_signature(bytes)) {
      EXPECT_FALSE(icon.has_value()) << entry.path();
    }
    if (icon) {
      EXPECT_GE(icon->width, 1u);
      EXPECT_LE(icon->width, 64u);
      EXPECT_EQ(icon->pixels.size(), std::size_t{icon->width} * icon->height * 4);
    }
    ++files;
  }
  // An empty corpus folder would otherwise pass without testing anything.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace tovarn::pass::siteicons
