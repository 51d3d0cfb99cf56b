/*
 * Builds a PassApp for each test and draws its main view into a picture. SetUp makes the Qt
 * application, then the app over directories in a temporary folder, then puts both vaults straight
 * into the unlocked state, so no password is entered. A test changes the active vault's view and
 * then calls shoot, which draws the state as it is at that moment. A derived fixture with its own
 * SetUp must run this one first, since the view exists only afterwards.
 */
#pragma once
// The fixture of the vault window's offscreen screenshots: a window state with two unlocked
// servers and a few logins, drawn by the main view at 960x640 and saved as a PNG in the working
// folder, for a person to look at.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/main_view.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/qt/run.hpp"
#include "tovarn/ui/qt/surface.hpp"

namespace tovarn::pass::shots {

namespace fs = std::filesystem;

// The number goes into the first byte and the others stay zero, so the same number gives the same
// id each time.
inline proto::ItemId id_of(std::uint8_t n) {
  proto::ItemId id{};
  id.bytes[0] = n;
  return id;
}

// Two servers, both unlocked, the first showing five logins (two shared in the collection "Team").
class PageShot : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = ui::qt::ensure_application({.app_name = "tovarn-pass-test"});
    ASSERT_TRUE(made) << base::error_chain(made.error());
    qt.emplace(std::move(*made));
    std::vector<ServerStart> starts;
    for (const std::string name : {"Home", "Work"}) {
      client::ServerDirs dirs{name, temp / "profile" / "servers" / name,
                              temp / "data" / "servers" / name};
      fs::create_directories(dirs.data);
      fs::create_directories(dirs.config);
      starts.push_back({name, name, dirs, PassFiles::locate(dirs.data, temp / "data")});
    }
    auto app_made = pass_app_new(std::move(starts), {8192, 1, 1}, std::string("no clipboard"));
    ASSERT_TRUE(app_made) << base::error_chain(app_made.error());
    app.emplace(std::move(*app_made));
    for (ServerVault* v : servers::vaults_in_order(*app)) {
      auto k = vault::Keyring::new_random();
      ASSERT_TRUE(k);
      // Replaces whatever state the app started with; each vault gets its own random keyring.
      v->state = VaultState::Unlocked{UnlockedViewBox(
          new UnlockedView(vault::UnlockedVault{std::move(*k), {}, {}, {}, {8192, 1, 1}}, 0))};
      v->sync = SyncStatus::Synced{};
    }
    // Only the active vault gets logins here; the other one is unlocked without any.
    UnlockedView& view = *app->active.view();
    view.shared_keyring = vault::Keyring::new_random().value();
    vault::CollectionEntry team;
    team.name = base::SecretString("Team");
    // Shared logins below point at this id; their own ids run from 1 to 5, so 90 clashes with
    // none.
    team.id = id_of(90);
    team.shared = true;
    view.collections.push_back(std::move(team));
    const std::vector<std::tuple<std::string, std::string, bool>> logins = {
        {"Mail", "ann@example.com", false},
        {"Bank", "ann.l", false},
        {"Forum", "annie", false},
        {"Wiki", "team", true},
        {"Build server", "ci", true}};
    std::uint8_t n = 1;
    for (const auto& [title, user, shared] : logins) {
      vault::LoginEntry e;
      e.login.title = base::SecretString(title);
      e.login.username = base::SecretString(user);
      e.login.password = base::SecretString("correct horse");
      // The host starts with at most four characters of the title: "Build server" gives "Buil",
      // with no space in it.
      e.login.websites = {base::SecretString("https://" + title.substr(0, 4) + ".example.com")};
      e.id = id_of(n++);
      e.shared = shared;
      if (shared) e.login.collection = id_of(90);
      view.logins.push_back(std::move(e));
    }
  }

  void shoot(const std::string& file) {
    ui::qt::Surface surface({.title = "tovarn pass", .width = 960, .height = 640});
    surface.show();
    for (int i = 0; i < 3; ++i) {
      surface.frame([&](ui::Builder& b) { pass_main_view(*app, ui::WindowId{}, b); });
      for (int j = 0; j < 5; ++j) QCoreApplication::processEvents();
      // The resize follows the first frame, so two more frames are drawn with the content laid out
      // anew.
      if (i == 0) surface.resize(960, 640);
    }
    const fs::path out = fs::current_path() / file;
    auto saved = surface.save_png(out.string());
    ASSERT_TRUE(saved) << base::error_chain(saved.error());
    EXPECT_GT(fs::file_size(out), 1000u);
  }

  // Destruction runs upwards from the last field: the app goes first, then its folder, then the Qt
  // application.
  std::optional<ui::qt::Application> qt;
  testing::TempDir temp;
  std::optional<PassApp> app;
};

}  // namespace tovarn::pass::shots
