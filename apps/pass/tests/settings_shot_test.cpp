// The settings page and its dialogs drawn with real widgets offscreen and saved as PNGs in the
// working folder, for a person to look at.

#include <gtest/gtest.h>

#include "page_shot.hpp"
#include "tovarn/pass/pass_action.hpp"
#include "tovarn/pass/settings_dialogs.hpp"
#include "tovarn/pass/update.hpp"

namespace tovarn::pass {
namespace {

class SettingsShot : public shots::PageShot {
 protected:
  // Replaces the active view's modal with a new settings page opened at the given section, its
  // choices built from the view's current settings. The page is drawn only by the shoot that
  // follows.
  void settings(SettingsSection section) {
    UnlockedView& view = *app->active.view();
    view.modal = ModalScreen::settings_page(
        {.choices = settings_dropdowns(view.settings, "Ctrl+Alt+P"), .section = section});
  }
};

TEST_F(SettingsShot, SettingsSections) {
  // Set by hand before the pages are drawn, as the fixture connects no desktop services.
  app->shell.tray.available = true;
  settings(SettingsSection::Locking);
  shoot("settings_locking.png");
  settings(SettingsSection::Security);
  shoot("settings_security.png");
  settings(SettingsSection::Background);
  shoot("settings_background.png");
  settings(SettingsSection::QuickAccess);
  shoot("settings_quick_access.png");
}

TEST_F(SettingsShot, GeneratorAndPasswordDialogs) {
  UnlockedView& view = *app->active.view();
  view.modal = ModalScreen::generator_screen(generator_form(app->generator));
  shoot("generator_characters.png");
  // The form is built from the recipe, so a changed recipe needs the screen built again before the
  // next picture.
  app->generator = starting_recipe(true);
  view.modal = ModalScreen::generator_screen(generator_form(app->generator));
  shoot("generator_words.png");
  view.modal = ModalScreen::password_dialog(ModalScreen::Kind::ReplaceVaultKey);
  // Filled in after the dialog is made, since assigning the modal replaces all it held.
  view.modal->password.strength = password_strength("correct horse battery staple");
  view.modal->password.error = "The new passwords differ.";
  shoot("replace_vault_key.png");
}

}  // namespace
}  // namespace tovarn::pass
