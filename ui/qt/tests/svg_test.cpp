// Rasterising SVG icons.

#include <gtest/gtest.h>
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "main_env.hpp"
#include "straight.hpp"
#include "tovarn/ui/qt/svg.hpp"

namespace tovarn::ui::qt {
namespace {

// Feeds small in-memory SVG texts to render_svg_icon and judges the outcome by the error text or
// by single pixels of the returned RgbaImage. One helper lends a string's bytes without copying,
// so the string has to outlive the call; the other reads a pixel back as red, green, blue and
// alpha. Each test sets up the Qt application before it renders. The failure cases pin down the
// wording, the others scaling, alpha and the refusal to load files.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Rows are packed with no padding, so (16, 16) in a 32 pixel wide image starts at byte (16 * 32 +
// 16) * 4 = 2112. Nothing checks the range: x and y must lie inside the image.
std::array<std::uint8_t, 4> at(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = img.pixels->data() + (std::size_t{y} * img.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(Svg, FailuresSayWhy) {
  test::application();
  const std::string square =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10"/></svg>)";
  auto none = render_svg_icon(bytes(square), 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(to_string(none.error()), "no picture 0 pixels square");
  auto huge = render_svg_icon(bytes(square), 100000);
  ASSERT_FALSE(huge);
  EXPECT_EQ(to_string(huge.error()), "no picture 100000 pixels square");
  auto junk = render_svg_icon(bytes("this is not a picture"), 16);
  ASSERT_FALSE(junk);
  const std::string text = base::error_chain(junk.error());
  EXPECT_TRUE(text.starts_with("the icon is not valid SVG: ")) << text;
  // The prefix alone is not enough; some detail has to follow it.
  EXPECT_GT(text.size(), std::string("the icon is not valid SVG: ").size());
}

// Width is scaled by 1.6 and height by 3.2. Keeping the proportions would give 32 by 16 and leave
// the corners transparent.
TEST(Svg, AWideDocumentIsStretchedToFillTheSquare) {
  test::application();
  const std::string wide =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10" viewBox="0 0 20 10">)"
      R"(<rect width="20" height="10" fill="#ff0000"/></svg>)";
  auto img = render_svg_icon(bytes(wide), 32);
  ASSERT_TRUE(img) << base::error_chain(img.error());
  EXPECT_EQ(img->width, 32u);
  EXPECT_EQ(img->height, 32u);
  ASSERT_EQ(img->pixels->size(), 32u * 32 * 4);
  // A step of 31 visits just 0 and 31, hence the four corners.
  for (std::uint32_t y = 0; y < 32; y += 31)
    for (std::uint32_t x = 0; x < 32; x += 31)
      EXPECT_EQ(at(*img, x, y), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(at(*img, 16, 16), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
}

TEST(Svg, TranslucentPixelsComeOutWithStraightAlpha) {
  using P = std::array<std::uint8_t, 4>;
  // Undoing the premultiplication gives 128 * 255 / 128 = 255.
  EXPECT_EQ(straight_pixel(qRgba(128, 0, 0, 128)), (P{255, 0, 0, 128}));
  EXPECT_EQ(straight_pixel(qRgba(10, 20, 30, 255)), (P{10, 20, 30, 255}));
  EXPECT_EQ(straight_pixel(qRgba(0, 0, 0, 0)), (P{0, 0, 0, 0}));
  // Rounded to nearest: 32 * 255 / 64 = 127.5 becomes 128, and 63.75 becomes 64.
  EXPECT_EQ(straight_pixel(qRgba(32, 16, 64, 64)), (P{128, 64, 255, 64}));

  test::application();
  const std::string half =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><rect width="4" height="4" fill="#ff0000" fill-opacity="0.5"/></svg>)";
  auto img = render_svg_icon(bytes(half), 8);
  ASSERT_TRUE(img) << base::error_chain(img.error());
  auto p = at(*img, 4, 4);
  EXPECT_EQ(p[0], 255);
  EXPECT_EQ(p[1], 0);
  // Half of 255 is 127.5, so either neighbour is accepted.
  EXPECT_NEAR(p[3], 128, 1);
  const std::string empty = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"></svg>)";
  auto clear = render_svg_icon(bytes(empty), 4);
  ASSERT_TRUE(clear);
  EXPECT_EQ(at(*clear, 1, 1), (P{0, 0, 0, 0}));
}

TEST(Svg, NothingOutsideTheDocumentIsLoaded) {
  test::application();
  auto dir = std::filesystem::temp_directory_path() / ("tovarn-svg-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  QImage red(8, 8, QImage::Format_RGB32);
  red.fill(Qt::red);
  const auto png = (dir / "red.png").string();
  // Without a real file on disk the test would pass for the wrong reason.
  ASSERT_TRUE(red.save(QString::fromStdString(png)));
  const std::string outside =
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 8 8">)"
      R"(<image width="8" height="8" xlink:href="file://)" +
      png + R"("/><image width="8" height="8" href=")" + png + R"("/></svg>)";
  auto img = render_svg_icon(bytes(outside), 8);
  // Removed before the assertion, which returns from the test when it fails.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(img) << base::error_chain(img.error());
  // Each image covers the whole view box, so loading either one would turn this pixel red.
  EXPECT_EQ(at(*img, 4, 4), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace tovarn::ui::qt
