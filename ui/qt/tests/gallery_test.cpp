// The gallery drawn without a display into a PNG, in the theme's colours.

#include <gtest/gtest.h>
#include <QImage>

#include <unistd.h>
#include <cmath>
#include <filesystem>

#include "main_env.hpp"
#include "tovarn/ui/gallery/shot.hpp"

namespace tovarn::ui::qt {
namespace {

QRgb to_qcolor_rgb(Color c) {
  auto ch = [](float v) { return static_cast<int>(std::lround(v * 255)); };
  return static_cast<QRgb>((ch(c.r) << 16) | (ch(c.g) << 8) | ch(c.b));
}

TEST(Gallery, RendersToAPngInTheThemesColours) {
  test::application();
  auto dir =
      std::filesystem::temp_directory_path() / ("tovarn-gallery-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = (dir / "gallery.png").string();
  auto done = gallery::render_png(path);
  ASSERT_TRUE(done) << base::error_chain(done.error());
  QImage image(QString::fromStdString(path));
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(image.isNull());
  EXPECT_GT(image.width(), 3 * 1000);
  EXPECT_GT(image.height(), 700);
  // The accent, the window background and the error colour are all on it.
  const Theme theme = Theme::light();
  auto count = [&](Role role) {
    QRgb want = to_qcolor_rgb(theme.color(role));
    int n = 0;
    for (int y = 0; y < image.height(); y += 2)
      for (int x = 0; x < image.width(); x += 2)
        if ((image.pixel(x, y) & 0xffffff) == want) ++n;
    return n;
  };
  EXPECT_GT(count(Role::Accent), 200);
  EXPECT_GT(count(Role::WindowBackground), 10000);
  EXPECT_GT(count(Role::Error), 20);
}

}  // namespace
}  // namespace tovarn::ui::qt
