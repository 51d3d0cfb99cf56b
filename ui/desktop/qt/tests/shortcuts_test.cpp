// Global shortcuts as X11 key grabs under Xvfb, pressed with xdotool.

#include <gtest/gtest.h>

#include "harness.hpp"

namespace tovarn::ui::desktop::test {
namespace {

TEST(Shortcuts, GrabbedKeysFireTheirShortcut) {
  Fixture f;
  // No portal runs on this bus, so the keys are taken directly from the X server.
  ASSERT_TRUE(std::holds_alternative<ShortcutsDirect>(f.desktop->shortcuts().support()));
  f.desktop->shortcuts().set(
      {{1, "Open tovarn pass quick access", "Ctrl+Alt+P"}, {100, "Quick note", "Ctrl+Alt+N"}});
  const auto* bound = f.wait_for<ShortcutsBound>();
  ASSERT_NE(bound, nullptr);
  ASSERT_EQ(bound->shortcuts.size(), 2u);
  EXPECT_EQ(bound->shortcuts[0].id, 1u);

  run_tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+p")});
  const auto* pressed = f.wait_for<ShortcutPressed>();
  ASSERT_NE(pressed, nullptr);
  EXPECT_EQ(pressed->id, 1u);
  // No portal hands over a token here, yet the event must still carry one.
  EXPECT_FALSE(pressed->activation_token.empty());

  // Replacing the list lets the old keys go.
  f.events.clear();
  f.desktop->shortcuts().set({{100, "Quick note", "Ctrl+Alt+N"}});
  // The released keys are pressed first, so a grab left behind would report id 1 ahead of id 100.
  run_tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+p")});
  run_tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+n")});
  spin_until([&] { return f.find<ShortcutPressed>() != nullptr; });
  // Leaves time for a late or doubled press to arrive before the ids are collected.
  spin(100);
  std::vector<std::uint32_t> ids;
  for (const auto& e : f.events)
    if (const auto* p = std::get_if<ShortcutPressed>(&e)) ids.push_back(p->id);
  // Compares the whole list, so a second press of 100 fails as well.
  EXPECT_EQ(ids, std::vector<std::uint32_t>{100});
}

TEST(Shortcuts, BadKeysFailButTheRestAreBound) {
  Fixture f;
  // Two of the three are bad in different ways: one names no real key, the other has no modifier.
  // The wait below looks at the first failure only.
  f.desktop->shortcuts().set(
      {{1, "quick", "Ctrl+Alt+Nonsense"}, {101, "clips", "Ctrl+Alt+V"}, {102, "bare", "P"}});
  const auto* failed = f.wait_for<ShortcutFailed>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(to_string(failed->error), "the keys Ctrl+Alt+Nonsense are not valid");
  const auto* bound = f.wait_for<ShortcutsBound>();
  ASSERT_NE(bound, nullptr);
  // Of the three, just 101 is left, so the bare P was not grabbed either.
  ASSERT_EQ(bound->shortcuts.size(), 1u);
  EXPECT_EQ(bound->shortcuts[0].id, 101u);
}

}  // namespace
}  // namespace tovarn::ui::desktop::test
