#pragma once
// The states that the pages of an unlocked vault keep in its view and fill in themselves: the
// login editor, the overlay screen (generator, settings, master-password and import dialogs,
// browser setup, collection dialogs), the "Move to" choice for several selected logins, the
// opened login's page and the logins the browser offered to save. Each says whether it runs an
// operation that must finish before the window may close.

#include "tovarn/pass/editor_fields.hpp"

namespace tovarn::pass {

struct LoginEditor {
  EditorFields fields;
  [[nodiscard]] bool operation_running() const { return false; }
};

struct ModalScreen {
  [[nodiscard]] bool operation_running() const { return false; }
};

struct MoveToChoices {};

struct OpenedLogin {};

struct SaveOffer {};

}  // namespace tovarn::pass
