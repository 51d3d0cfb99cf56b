// The three app icons drawn as the program draws them; the PNGs land in the test's working folder
// for a person to look at.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <span>

#include "tovarn/base/error.hpp"
#include "tovarn/clips/image.hpp"
#include "tovarn/hub/home.hpp"
#include "tovarn/hub/start.hpp"
#include "tovarn/ui/qt/run.hpp"
#include "tovarn/ui/qt/svg.hpp"

namespace tovarn::hub {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

Rgba pixel(const ui::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const auto at = (static_cast<std::size_t>(y) * image.width + x) * 4;
  const auto& p = *image.pixels;
  return {p[at], p[at + 1], p[at + 2], p[at + 3]};
}

// Within a few steps per channel: anti-aliasing and the gradient's interpolation.
void expect_near(const Rgba& got, const Rgba& want, const char* where) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 12) << where << " channel " << i;
}

TEST(Icons, DrawTheTileLidBodyAndCutOut) {
  auto app = ui::qt::ensure_application({.app_name = "tovarn-hub-test"});
  ASSERT_TRUE(app) << base::error_chain(app.error());
  struct Case {
    std::string_view svg;
    const char* png;
    Rgba top, hole;  // the tile near its top; the cut-out symbol, showing the tile beneath
    std::uint32_t hole_y;
  };
  const Case cases[] = {
      // The hub's centre node at (64, 77); the vault's keyhole at (64, 71); the notes' first line
      // of text at (64, 60).
      {kHubIconSvg, "hub-icon.png", {0x5A, 0x99, 0x69, 255}, {0x43, 0x7E, 0x54, 255}, 77},
      {kPassIconSvg, "pass-icon.png", {0x95, 0x5E, 0x90, 255}, {0x7C, 0x49, 0x78, 255}, 71},
      {notes_icon_svg(), "notes-icon.png", {0x5A, 0x8E, 0xCF, 255}, {0x46, 0x77, 0xB7, 255}, 60},
  };
  for (const Case& c : cases) {
    auto drawn = ui::qt::render_svg_icon(
        std::span(reinterpret_cast<const std::uint8_t*>(c.svg.data()), c.svg.size()), kIconPixels);
    ASSERT_TRUE(drawn) << base::error_chain(drawn.error());
    ASSERT_EQ(drawn->width, 128u);
    ASSERT_EQ(drawn->height, 128u);
    EXPECT_EQ(pixel(*drawn, 1, 1)[3], 0) << "the corner outside the rounded tile";
    expect_near(pixel(*drawn, 64, 6), c.top, "tile");
    expect_near(pixel(*drawn, 40, 26), {0xFF, 0xF8, 0xEE, 255}, "lid");
    expect_near(pixel(*drawn, 35, 100), {0xFB, 0xF0, 0xE0, 255}, "body");
    expect_near(pixel(*drawn, 64, c.hole_y), c.hole, "cut-out");

    auto png = tovarn::clips::image::encode_png(drawn->width, drawn->height, *drawn->pixels);
    ASSERT_TRUE(png) << png.error();
    std::ofstream(c.png, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()),
               static_cast<std::streamsize>(png->size()));
  }
}

}  // namespace
}  // namespace tovarn::hub
