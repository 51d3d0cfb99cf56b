// The import dialog's stages drawn with real widgets offscreen and saved as PNGs in the working
// folder, for a person to look at.

#include <gtest/gtest.h>

#include "page_shot.hpp"
#include "tovarn/pass/import_dialog.hpp"

namespace tovarn::pass {
namespace {

// The dialog over the fixture's unlocked page.
class ImportShot : public shots::PageShot {
 protected:
  void SetUp() override {
    PageShot::SetUp();
    if (HasFatalFailure()) return;
    app->active.view()->modal = ModalScreen::import_dialog(import_password_field());
  }

  ImportDialog& dialog() { return app->active.view()->modal->import; }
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
