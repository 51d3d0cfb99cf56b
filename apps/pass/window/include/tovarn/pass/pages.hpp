#pragma once
// The states that the pages of an unlocked vault keep in its view and fill in themselves: the
// login editor, the overlay screen (generator, settings, master-password and import dialogs,
// browser setup, collection dialogs), the "Move to" choice for several selected logins, the
// opened login's page and the logins the browser offered to save. Each says whether it runs an
// operation that must finish before the window may close.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tovarn/base/secret.hpp"
#include "tovarn/import/import.hpp"
#include "tovarn/pass/browser_setup.hpp"
#include "tovarn/pass/editor_fields.hpp"
#include "tovarn/pass/settings_choices.hpp"
#include "tovarn/pass/strength.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/kit/password_field.hpp"
#include "tovarn/ui/kit/tag_field.hpp"
#include "tovarn/vault/items.hpp"

namespace tovarn::pass {

// The editor's fields as the last frame built them, which saving reads.
struct EditorWidgets {
  ui::WidgetId title{};
  ui::WidgetId username{};
  ui::WidgetId websites{};
  ui::WidgetId notes{};
  ui::WidgetId icon_letter{};
  ui::WidgetId place{};
  ui::WidgetId colour{};
};

struct LoginEditor {
  // The editor on `fields`, changing the login `read` (none for a new one).
  [[nodiscard]] static LoginEditor open(EditorFields fields, std::optional<vault::LoginEntry> read);

  EditorFields fields;
  ui::TagField tags;
  // The edited login as listed when the editor opened: an update names the version read then,
  // so a change that a sync brought in while the user typed is not overwritten.
  std::optional<vault::LoginEntry> read;
  EditorWidgets widgets;
  bool texts_placed = false;  // the fields got the record's texts in the first frame
  std::size_t start_place = 0;
  std::size_t start_colour = 0;
  bool start_letter_only = false;
  [[nodiscard]] bool operation_running() const { return false; }
};

// The password generator's screen; made anew from the window's recipe whenever it opens or the
// recipe's kind changes.
struct GeneratorDialog {
  bool words = false;        // the kind choice: "Characters" or "Words"
  std::string number_label;  // "Length" or "Word count"
  std::uint64_t number_min = 0, number_max = 0, number = 0;
  std::optional<int> separator;  // the chosen segment of "-", "space", ".", "_", "none"
  bool preview_error = false;
  base::SecretString preview;  // the password, or the reason there is none
  // As last built; the update reads their events.
  ui::WidgetId kind_choice{}, number_field{}, separator_choice{};
};

// Either master-password dialog: "Change master password" or "Replace vault key".
struct PasswordForm {
  ui::PasswordField current{"Current master password"};
  ui::PasswordField new_password{"New master password"};
  ui::PasswordField repeat{"Repeat the new password"};
  std::optional<std::string> error;
  std::optional<PasswordStrength> strength;  // of the new field
  bool busy = false;                         // the worker has the command
  bool new_wanted = true;                    // a new master password is part of the request
  bool focus = true;                         // the next build focuses the current field
};

// The settings page: its three choices and the section shown; the rest is read from the window
// each frame.
struct SettingsPage {
  SettingsChoices choices;
  SettingsSection section = SettingsSection::Locking;
};

// Where the import dialog stands.
namespace import_stage {
struct ChooseFile {
  std::optional<std::string> error;
};
struct KeePass {
  std::filesystem::path path;
  std::optional<std::string> error;
  bool busy = false;  // the worker reads the database
};
struct Reading {  // the worker reads an export
  std::filesystem::path path;
};
struct Preview {
  std::filesystem::path path;
  import::Import read;
  bool from_keepass = false;
};
struct Done {
  std::filesystem::path path;
  import::ImportOutcome summary;
  bool from_keepass = false;
};
}  // namespace import_stage
using ImportStage = std::variant<import_stage::ChooseFile, import_stage::KeePass,
                                 import_stage::Reading, import_stage::Preview, import_stage::Done>;

// The import dialog; the typed texts live in the toolkit, only the chosen file's path is kept.
struct ImportDialog {
  ui::PasswordField password{"The database's password"};
  ImportStage stage = import_stage::ChooseFile{};
  std::optional<ui::WidgetId> path_field;      // from the last build
  std::optional<ui::WidgetId> key_file_field;  // from the last build
  bool focus = false;  // the next build focuses the path or the password field
  [[nodiscard]] bool reading() const;
};

// Defined with the collection dialogs; the overlay screen only owns one.
struct CollectionDialog;
struct CollectionDialogDelete {
  void operator()(CollectionDialog* dialog) const;
};
using CollectionDialogBox = std::unique_ptr<CollectionDialog, CollectionDialogDelete>;

struct ModalScreen {
  enum class Kind : std::uint8_t {
    Generator,
    Settings,
    ChangePassword,
    ReplaceVaultKey,
    Import,
    BrowserSetup,
    Collection
  };
  Kind kind = Kind::Generator;
  std::optional<GeneratorDialog> generator;  // Generator
  std::unique_ptr<SettingsPage> settings;    // Settings
  PasswordForm password;                     // ChangePassword and ReplaceVaultKey
  ImportDialog import;                       // Import
  std::optional<BrowserSetupDialog> setup;   // BrowserSetup
  CollectionDialogBox collection;            // Collection

  [[nodiscard]] static ModalScreen generator_screen(GeneratorDialog dialog);
  [[nodiscard]] static ModalScreen settings_page(SettingsPage page);
  // ChangePassword or ReplaceVaultKey, with a fresh form.
  [[nodiscard]] static ModalScreen password_dialog(Kind kind);
  [[nodiscard]] static ModalScreen browser_setup();
  [[nodiscard]] static ModalScreen collection_dialog(CollectionDialog dialog);
  [[nodiscard]] static ModalScreen import_dialog(ImportDialog dialog);

  [[nodiscard]] bool operation_running() const;
};

// One place of the selection summary's "Move to" chooser, as the page compares them.
struct MoveToKey {
  bool shared = false;
  bool has_collection = false;
  proto::ItemId collection{};
  friend bool operator==(const MoveToKey&, const MoveToKey&) = default;
};

// The chooser the page built last: rebuilt only when its places change, so the user's choice
// survives frames.
struct MoveToChoices {
  std::vector<MoveToKey> keys;
  std::vector<std::string> labels;
  int chosen = 0;
  ui::WidgetId chooser{};  // from the last build
};

struct OpenedLogin {};

// A login a browser sent that the user may keep; a vault holds one per site and user name.
struct SaveOffer {
  struct Existing {  // the stored login whose password it would replace
    proto::ItemId id;
    std::string title;
  };
  std::string site;     // the page's host without a leading "www."
  std::string website;  // what a new login gets: scheme, "://", host and port
  std::string username;
  base::SecretString password;
  std::optional<Existing> existing;
};

}  // namespace tovarn::pass
