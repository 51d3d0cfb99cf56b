// The reconciler with real widgets: what it creates, keeps and changes.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "main_env.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/widgets.hpp"

namespace tovarn::ui::qt {
namespace {

using test::application;
using test::settle;

std::uint32_t pixel(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = img.pixels->data() + (std::size_t{y} * img.width + x) * 4;
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

TEST(Surface, WindowIsDrawnOnTheThemesBackground) {
  application();
  Surface s({.title = "t", .width = 200, .height = 100});
  s.show();
  s.frame([](Builder& b) { b.text(b.root(), "hello"); });
  settle();
  RgbaImage shot = s.snapshot();
  ASSERT_EQ(shot.width, 200u);
  EXPECT_EQ(pixel(shot, 190, 90), 0xf1f3f5u);
}

}  // namespace
}  // namespace tovarn::ui::qt
