// The import dialog's stages drawn with real widgets offscreen and saved as PNGs in the working
// folder, for a person to look at.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/import_dialog.hpp"
#include "tovarn/pass/main_view.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/qt/run.hpp"
#include "tovarn/ui/qt/surface.hpp"

namespace tovarn::pass {
namespace {

namespace fs = std::filesystem;

class ImportShot : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = ui::qt::ensure_application({.app_name = "tovarn-pass-test"});
    ASSERT_TRUE(made) << base::error_chain(made.error());
    qt.emplace(std::move(*made));
    client::ServerDirs dirs{"Home", temp / "profile" / "servers" / "Home",
                            temp / "data" / "servers" / "Home"};
    fs::create_directories(dirs.data);
    fs::create_directories(dirs.config);
    auto app_made =
        pass_app_new({{"Home", "Home", dirs, PassFiles::locate(dirs.data, temp / "data")}},
                     {8192, 1, 1}, std::string("no clipboard"));
    ASSERT_TRUE(app_made) << base::error_chain(app_made.error());
    app.emplace(std::move(*app_made));
    auto k = vault::Keyring::new_random();
    ASSERT_TRUE(k);
    app->active.state = VaultState::Unlocked{UnlockedViewBox(
        new UnlockedView(vault::UnlockedVault{std::move(*k), {}, {}, {}, {8192, 1, 1}}, 0))};
    app->active.sync = SyncStatus::Synced{};
    app->active.view()->modal = ModalScreen::import_dialog(import_password_field());
  }

  ImportDialog& dialog() { return app->active.view()->modal->import; }

  void shoot(const std::string& file) {
    ui::qt::Surface surface({.title = "tovarn pass", .width = 960, .height = 640});
    surface.show();
    for (int i = 0; i < 3; ++i) {
      surface.frame([&](ui::Builder& b) { pass_main_view(*app, ui::WindowId{}, b); });
      for (int j = 0; j < 5; ++j) QCoreApplication::processEvents();
      if (i == 0) surface.resize(960, 640);
    }
    const fs::path out = fs::current_path() / file;
    auto saved = surface.save_png(out.string());
    ASSERT_TRUE(saved) << base::error_chain(saved.error());
    EXPECT_GT(fs::file_size(out), 1000u);
  }

  std::optional<ui::qt::Application> qt;
  testing::TempDir temp;
  std::optional<PassApp> app;
};

TEST_F(ImportShot, EveryStage) {
  dialog().stage = import_stage::ChooseFile{
      "Could not read /home/ann/Downloads/export.json: No such file or directory"};
  shoot("import_choose_file.png");

  dialog().stage =
      import_stage::KeePass{"/home/ann/Documents/Passwords.kdbx",
                            "The password or key file does not open this database", false};
  shoot("import_keepass.png");
  std::get<import_stage::KeePass>(dialog().stage).busy = true;
  shoot("import_keepass_busy.png");

  dialog().stage = import_stage::Reading{"/home/ann/Downloads/export.json"};
  shoot("import_reading.png");

  import::Import read;
  read.logins.resize(3);
  read.totp_keys = 1;
  read.fields_to_notes = 2;
  read.passkeys = 1;
  read.secure_notes = 1;
  read.cards = 1;
  read.identities = 2;
  read.passkey_problems.emplace_back("Shop: its key type is not supported");
  dialog().stage = import_stage::Preview{"/home/ann/Downloads/export.json", std::move(read), false};
  shoot("import_preview.png");

  dialog().stage = import_stage::Done{
      "/home/ann/Downloads/export.json", {.added = 2, .duplicates = 1, .passkeys_added = 1}, false};
  shoot("import_done.png");
}

}  // namespace
}  // namespace tovarn::pass
