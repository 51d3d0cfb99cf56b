// The page drawn by the Qt backend on the offscreen platform, as an administrator sees it with
// users and devices: written to server_page.png in the working folder, for a person to look at.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "tovarn/hub/server_page.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/qt/run.hpp"
#include "tovarn/ui/qt/surface.hpp"

namespace tovarn::hub {
namespace {

// Each seed gives its own byte pattern, kept to the low eight bits: seed 1 starts 37, 48, 59, and
// seed 9 starts at 333 - 256 = 77. The keys drawn on the page therefore differ visibly.
proto::PublicKey key_of(std::uint8_t seed) {
  proto::PublicKey k;
  for (std::size_t i = 0; i < k.bytes.size(); ++i)
    k.bytes[i] = static_cast<std::uint8_t>(seed * 37 + i * 11);
  return k;
}

proto::Device device(std::string user, std::string name, std::uint8_t seed,
                     std::optional<std::uint64_t> last_seen) {
  return {.user = std::move(user),
          .name = std::move(name),
          .key = key_of(seed),
          .added = 1,
          .added_by = "alice/laptop",
          .last_seen = last_seen};
}

proto::User user(std::string name, bool admin, bool disabled) {
  proto::User u;
  u.name = std::move(name);
  u.role = admin ? proto::Role::Admin : proto::Role::Member;
  u.disabled = disabled;
  return u;
}

// Pixels within a small distance of the colour.
int count_near(const ui::RgbaImage& image, ui::Color c) {
  // Walks the buffer four bytes a pixel and leaves the fourth out of the comparison. The bound i +
  // 3 keeps the reads inside the buffer, and an empty one counts as 0.
  int n = 0;
  const auto& px = *image.pixels;
  for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
    // The byte is widened to float before the subtraction, so a darker pixel gives a negative
    // difference and does not wrap. A wanted 0.5 becomes 127.5 and accepts 116 to 139.
    auto near = [](std::uint8_t v, float want) { return std::abs(v - want * 255.0f) < 12; };
    if (near(px[i], c.r) && near(px[i + 1], c.g) && near(px[i + 2], c.b)) ++n;
  }
  return n;
}

TEST(ServerPageShot, AnAdministratorsPage) {
  auto app = ui::qt::ensure_application({.app_name = "tovarn-hub"});
  ASSERT_TRUE(app) << base::error_chain(app.error());
  ui::qt::prepare_application();

  tovarn::testing::TempDir dir;
  std::filesystem::create_directories(dir / "server");
  auto made = ServerPage::create(dir / "server", dir / "server", std::string("no clipboard"),
                                 dir / "hostname");
  ASSERT_TRUE(made);
  ServerPage& page = *made;
  // Read from the clock, so the ages below are the same whenever the test runs.
  const auto now = static_cast<std::uint64_t>(proto::unix_time_ms());

  ServerStatus s;
  s.address = "192.168.1.10:7710";
  s.welcome = "alice/laptop";
  s.user = "alice";
  s.device = "laptop";
  s.server_name = "home";
  s.admin = true;
  // One device for each presence: just seen is online, 25 minutes is past the two-minute limit and
  // so away, nine days is past one day and so offline.
  s.devices = {device("alice", "laptop", 1, now), device("alice", "phone", 2, now - 25 * 60'000),
               device("alice", "old tablet", 3, now - 9 * 86'400'000ull)};
  s.users = {user("alice", true, false), user("bob", false, false), user("carol", false, true)};
  s.shown = ShownDevices{"bob", {device("bob", "desk", 4, std::nullopt)}};
  s.round_trip = std::chrono::microseconds(2340);
  s.server_key = key_of(9);
  // No worker is attached, so the test fills in the fields itself. The status and shown_user both
  // have to name bob for his details to open, and a locked vault would hide the users.
  page.address = s.address;
  page.server_name = "home";
  page.pinned_key = s.server_key;
  page.status = ConnectionReply{s};
  page.vault_unlocked = true;
  page.shown_user = "bob";
  page.user_invite = std::pair(
      std::string("bob"), std::string("tovarn1-mfrggzdfmztwq2lknnwg23tpobyxe43uov3ho6dzpjqwey"));
  page.focus_address = false;

  ui::qt::Surface surface({.title = "tovarn hub", .width = 760, .height = 1500});
  // The overlays hang off the root and not off the column, so they do not scroll with the page.
  auto view = [&](ui::Builder& b) {
    ui::WidgetId column = b.scroll(b.root(), ui::Style{}.pad(16).spacing(12).grow_by(1));
    page.view(b, column);
    page.view_overlays(b, b.root());
  };
  surface.frame(view);
  surface.frame(view);
  ASSERT_TRUE(surface.save_png("server_page.png"));
  std::printf("wrote server_page.png\n");

  const ui::RgbaImage shot = surface.snapshot();
  ASSERT_FALSE(shot.empty());
  // The counts hold only while the surface draws with this same theme.
  const ui::Theme theme = ui::Theme::light();
  // The presence dots: online, away and offline each in their colour.
  for (ui::Role role : {ui::Role::Success, ui::Role::Warning, ui::Role::Error})
    EXPECT_GT(count_near(shot, theme.color(role)), 20) << ui::role_name(role);
}

}  // namespace
}  // namespace tovarn::hub
