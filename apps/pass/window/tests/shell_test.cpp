/*
 * Builds the window's shell from a device file in an empty folder and checks the tray actions,
 * default settings and icon folder it starts with. A second case gives it a file with a number
 * where close_to_tray belongs, and the start has to fail and name that file.
 */
#include "tovarn/pass/shell.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tovarn/base/error.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::pass {
namespace {

TEST(WindowStart, BuildsTheTrayActionsAndReadsTheDeviceSettings) {
  testing::TempDir dir;
  auto shell = window_start(dir / "pass.device");
  ASSERT_TRUE(shell) << base::error_chain(shell.error());
  EXPECT_EQ(shell->device.path, dir / "pass.device");
  EXPECT_EQ(shell->device.settings, device::DeviceSettings{});
  EXPECT_EQ(shell->icons, dir / "pass.icons");
  const auto& actions = shell->tray.actions.actions();
  ASSERT_EQ(actions.size(), 4u);
  const char* labels[] = {"Open tovarn pass", "Lock", "Unlock...", "Quit tovarn"};
  // The ids equal the positions, and only the two padlock entries, 1 and 2, carry an icon.
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(actions[i].id, i);
    EXPECT_EQ(actions[i].label, labels[i]);
    EXPECT_EQ(actions[i].icon.empty(), i == 0 || i == 3);
  }
  EXPECT_NE(actions[1].icon, actions[2].icon);  // closed and open padlocks
  EXPECT_FALSE(shell->window);
  EXPECT_TRUE(shell->notifications.empty());
}

TEST(WindowStart, AnInvalidDeviceFileFailsWithItsError) {
  testing::TempDir dir;
  // The temporary stream closes at the end of this statement, so the text is on disk before it is
  // read.
  std::ofstream(dir / "pass.device") << "{\"close_to_tray\": 3}";
  auto shell = window_start(dir / "pass.device");
  ASSERT_FALSE(shell);
  EXPECT_TRUE(base::error_chain(shell.error())
                  .starts_with((dir / "pass.device").string() + " is not valid: "))
      << base::error_chain(shell.error());
}

}  // namespace
}  // namespace tovarn::pass
