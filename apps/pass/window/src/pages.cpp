/*
 * Builds the window's modal screens and moves the import dialog along. A factory sets `kind`
 * together with the one member that kind needs, and `operation_running` later trusts `kind` to
 * pick which member to ask. `worker_answer` takes a finished import job and turns the dialog's
 * stage into a preview or an error.
 */
#include "tovarn/pass/pages.hpp"

#include <utility>

#include "tovarn/pass/collection_dialogs.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::pass {

bool ImportDialog::reading() const {
  if (std::holds_alternative<import_stage::Reading>(stage)) return true;
  const auto* keepass = std::get_if<import_stage::KeePass>(&stage);
  return keepass && keepass->busy;
}

// The delete sits here because CollectionDialog is a complete type in this file, so its destructor
// runs.
void CollectionDialogDelete::operator()(CollectionDialog* dialog) const {
  delete dialog;
}

ModalScreen ModalScreen::generator_screen(GeneratorDialog dialog) {
  ModalScreen screen;
  screen.kind = Kind::Generator;
  screen.generator = std::move(dialog);
  return screen;
}

ModalScreen ModalScreen::settings_page(SettingsPage page) {
  ModalScreen screen;
  screen.kind = Kind::Settings;
  screen.settings = std::make_unique<SettingsPage>(std::move(page));
  return screen;
}

ModalScreen ModalScreen::password_dialog(Kind kind) {
  ModalScreen screen;
  screen.kind = kind;
  return screen;
}

ModalScreen ModalScreen::browser_setup() {
  ModalScreen screen;
  screen.kind = Kind::BrowserSetup;
  return screen;
}

ModalScreen ModalScreen::collection_dialog(CollectionDialog dialog) {
  ModalScreen screen;
  screen.kind = Kind::Collection;
  screen.collection.reset(new CollectionDialog(std::move(dialog)));
  return screen;
}

ModalScreen ModalScreen::import_dialog(ImportDialog dialog) {
  ModalScreen screen;
  screen.kind = Kind::Import;
  screen.import = std::move(dialog);
  return screen;
}

bool ModalScreen::operation_running() const {
  switch (kind) {
    case Kind::ChangePassword:
    case Kind::ReplaceVaultKey:
      return password.busy;
    case Kind::Import:
      return import.reading();
    default:
      return false;
  }
}

namespace import_dialog {

// An answer that finds the dialog neither reading nor busy is dropped, so a late one cannot
// overwrite the current stage.
void worker_answer(ImportDialog& dialog, base::Result<import::Import, std::string> result) {
  // `reading` points into the stage that gets replaced. The new stage takes the path before the
  // assignment destroys the old one, so `reading` must not be used afterwards.
  if (auto* reading = std::get_if<import_stage::Reading>(&dialog.stage)) {
    if (result)
      dialog.stage = import_stage::Preview{std::move(reading->path), std::move(*result), false};
    else
      dialog.stage = import_stage::ChooseFile{text::capitalize_first(result.error())};
    return;
  }
  auto* keepass = std::get_if<import_stage::KeePass>(&dialog.stage);
  if (!keepass || !keepass->busy) return;
  if (result) {
    dialog.stage = import_stage::Preview{std::move(keepass->path), std::move(*result), true};
    return;
  }
  // A failure keeps the KeePass stage and its path, unlike a failed Reading, which falls back to
  // ChooseFile.
  keepass->error = text::capitalize_first(result.error());
  keepass->busy = false;
  dialog.focus = true;
}

}  // namespace import_dialog
}  // namespace tovarn::pass
