/*
 * Declares the window's commands as a two-level tree of tagged values. The outer `PassAction`
 * holds either a simple command or a wrapper around one group's action, and each group is a closed
 * set of small structs. Handling one means peeling off the wrapper and passing the inner value to
 * that group's code, as with `open::login_action` for `OpenAction` and `app::run_import` for
 * `ImportAction`. A command without members says only what was asked, so its subject has to come
 * from the application or window state when it is handled. The groups are declared before
 * `PassAction` because its wrappers hold them by value.
 */
#pragma once
// What a widget of the main vault window does when the user works it. The pages bind one of these
// to each interactive widget while they build (`PassApp::widget_actions`); the update resolves the
// frame's events through that map and hands every action, in order, to `app::handle_action`.
// Values are small and copied freely: a click binding yields a copy every time.
//
//   app::widget_events_entry(app, button, ui::Binding<PassAction>::click(PassAction::TryAgain{}));
//   ... next update: for (auto& a : app::route_ui_events(app, window, events))
//                      app::handle_action(app, ctx, window, a);

#include <cstdint>
#include <optional>
#include <string>

#include "tovarn/base/one_of.hpp"
#include "tovarn/pass/browser_setup.hpp"
#include "tovarn/pass/copy.hpp"
#include "tovarn/pass/settings_choices.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::pass {

// The opened login and its editor.
namespace open_action {
// Owns its text, so the action does not depend on the storage the tag was drawn from, which a
// rebuild of the page may replace.
struct SearchTag {
  std::string tag;
  // Compares member by member. A member type without its own == would leave this operator deleted,
  // and the error would show only where two actions are compared.
  friend bool operator==(const SearchTag&, const SearchTag&) = default;
};
struct NewLogin {
  friend bool operator==(const NewLogin&, const NewLogin&) = default;
};
// Carries no id: the pane shows one opened login, and the handler finds it through the active
// vault's view.
struct EditLogin {
  friend bool operator==(const EditLogin&, const EditLogin&) = default;
};
// Carries none of the form's content. `open::save_login` reads the texts from the window state
// through the widget ids kept in `EditorWidgets`.
struct SaveLogin {
  friend bool operator==(const SaveLogin&, const SaveLogin&) = default;
};
struct CancelEdit {
  friend bool operator==(const CancelEdit&, const CancelEdit&) = default;
};
struct DeleteLogin {
  friend bool operator==(const DeleteLogin&, const DeleteLogin&) = default;
};
// Names the passkey by its credential id instead of its place in the pane, so the request does not
// depend on the order of the rows.
struct DeletePasskey {
  wire::Bytes credential_id;
  friend bool operator==(const DeletePasskey&, const DeletePasskey&) = default;
};
// Holds no wanted state, unlike `LetterOnly`: the result depends on what the pane shows when the
// action is handled.
struct ToggleReveal {
  friend bool operator==(const ToggleReveal&, const ToggleReveal&) = default;
};
// Names the field and never holds its text, so a secret is not duplicated each time a click
// binding yields a copy.
struct Copy {
  CopyField field = CopyField::Password;
  friend bool operator==(const Copy&, const Copy&) = default;
};
struct MoveKeyToField {
  friend bool operator==(const MoveKeyToField&, const MoveKeyToField&) = default;
};
// Has no reference to an offer: the banner asks about the first one in the queue. A default-made
// value does not keep the login.
struct AnswerSaveOffer {
  bool keep = false;
  friend bool operator==(const AnswerSaveOffer&, const AnswerSaveOffer&) = default;
};
struct SaveOfferTo {
  std::uint64_t vault = 0;  // a slot's index
  friend bool operator==(const SaveOfferTo&, const SaveOfferTo&) = default;
};
// Carries the flag's new state. `icon_of_choice` combines that flag with the typed letter and the
// colour, and gives no icon when all three say nothing.
struct LetterOnly {
  bool on = false;
  friend bool operator==(const LetterOnly&, const LetterOnly&) = default;
};
}  // namespace open_action

// A new case needs three edits: its struct in the namespace above, its entry in the `OneOf` list,
// and an alias below so that callers can write `OpenAction::Name`. The inherited constructors let
// a case be turned into the action directly.
struct OpenAction
    : base::OneOf<open_action::SearchTag, open_action::NewLogin, open_action::EditLogin,
                  open_action::SaveLogin, open_action::CancelEdit, open_action::DeleteLogin,
                  open_action::DeletePasskey, open_action::ToggleReveal, open_action::Copy,
                  open_action::MoveKeyToField, open_action::AnswerSaveOffer,
                  open_action::SaveOfferTo, open_action::LetterOnly> {
  using SearchTag = open_action::SearchTag;
  using NewLogin = open_action::NewLogin;
  using EditLogin = open_action::EditLogin;
  using SaveLogin = open_action::SaveLogin;
  using CancelEdit = open_action::CancelEdit;
  using DeleteLogin = open_action::DeleteLogin;
  using DeletePasskey = open_action::DeletePasskey;
  using ToggleReveal = open_action::ToggleReveal;
  using Copy = open_action::Copy;
  using MoveKeyToField = open_action::MoveKeyToField;
  using AnswerSaveOffer = open_action::AnswerSaveOffer;
  using SaveOfferTo = open_action::SaveOfferTo;
  using LetterOnly = open_action::LetterOnly;
  using OneOf::OneOf;
};

// The overlay screens: opening and closing them, the generator, the vault's own settings and the
// master-password dialogs.
namespace modal_action {
// Makes a case without members, so any two values of it compare equal. The final semicolon is left
// out because each use supplies it. Macros ignore namespaces, so the groups further down use it
// too, and it is undefined after the last of them to keep the name from reaching includers.
#define TOVARN_PASS_EMPTY_CASE(Name)                            \
  struct Name {                                                 \
    friend bool operator==(const Name&, const Name&) = default; \
  }
TOVARN_PASS_EMPTY_CASE(OpenGenerator);
TOVARN_PASS_EMPTY_CASE(OpenSettings);
TOVARN_PASS_EMPTY_CASE(OpenChangePassword);
TOVARN_PASS_EMPTY_CASE(OpenReplaceVaultKey);
TOVARN_PASS_EMPTY_CASE(Close);
// Same meaning as `GeneratorDialog::words`. A change of kind makes the dialog anew, since its
// number field has another label and may have other bounds.
struct GeneratorKind {
  bool words = false;
  friend bool operator==(const GeneratorKind&, const GeneratorKind&) = default;
};
// `GeneratorDialog` keeps its number and bounds in 64 bits, so whoever fills this in narrows the
// value. It must be within range first: 4294967296 would wrap to 0.
struct GeneratorLength {
  std::uint32_t length = 0;
  friend bool operator==(const GeneratorLength&, const GeneratorLength&) = default;
};
// Changes one character class and leaves the other three out of the request: {2, true} turns
// digits on. Only 0 to 3 name a class, though the type can hold up to 255.
struct GeneratorClass {
  std::uint8_t index = 0;  // lower-case, upper-case, digits, symbols
  bool on = false;
  friend bool operator==(const GeneratorClass&, const GeneratorClass&) = default;
};
struct AvoidAmbiguous {
  bool on = false;
  friend bool operator==(const AvoidAmbiguous&, const AvoidAmbiguous&) = default;
};
// Holds the character itself, where `GeneratorDialog::separator` holds the number of the chosen
// segment. An empty optional stands for "none" and differs from the "space" segment, which is U'
// '.
struct Separator {
  std::optional<char32_t> separator;
  friend bool operator==(const Separator&, const Separator&) = default;
};
struct Capitalize {
  bool on = false;
  friend bool operator==(const Capitalize&, const Capitalize&) = default;
};
TOVARN_PASS_EMPTY_CASE(Regenerate);
// The password stays in `GeneratorDialog::preview` and is not copied here. That field can hold the
// reason for a failure instead, which `preview_error` tells apart.
TOVARN_PASS_EMPTY_CASE(UsePassword);
// A bare count of seconds, so five minutes is 300; a caller with another unit converts first.
struct LockAfter {
  std::uint64_t seconds = 0;
  friend bool operator==(const LockAfter&, const LockAfter&) = default;
};
struct ClearAfter {
  std::uint64_t seconds = 0;
  friend bool operator==(const ClearAfter&, const ClearAfter&) = default;
};
// Only signals that there was input. The typed text is not part of the action and has to be read
// from the form's fields.
TOVARN_PASS_EMPTY_CASE(PasswordInput);
// Starts as false while `PasswordForm::new_wanted` starts as true, so a binding should set `on`
// explicitly.
struct AlsoNewPassword {
  bool on = false;
  friend bool operator==(const AlsoNewPassword&, const AlsoNewPassword&) = default;
};
// Does not say which dialog was submitted: both master-password dialogs share one `PasswordForm`,
// and `ModalScreen::kind` tells them apart.
TOVARN_PASS_EMPTY_CASE(Submit);
}  // namespace modal_action

struct ModalAction
    : base::OneOf<
          modal_action::OpenGenerator, modal_action::OpenSettings, modal_action::OpenChangePassword,
          modal_action::OpenReplaceVaultKey, modal_action::Close, modal_action::GeneratorKind,
          modal_action::GeneratorLength, modal_action::GeneratorClass, modal_action::AvoidAmbiguous,
          modal_action::Separator, modal_action::Capitalize, modal_action::Regenerate,
          modal_action::UsePassword, modal_action::LockAfter, modal_action::ClearAfter,
          modal_action::PasswordInput, modal_action::AlsoNewPassword, modal_action::Submit> {
  using OpenGenerator = modal_action::OpenGenerator;
  using OpenSettings = modal_action::OpenSettings;
  using OpenChangePassword = modal_action::OpenChangePassword;
  using OpenReplaceVaultKey = modal_action::OpenReplaceVaultKey;
  using Close = modal_action::Close;
  using GeneratorKind = modal_action::GeneratorKind;
  using GeneratorLength = modal_action::GeneratorLength;
  using GeneratorClass = modal_action::GeneratorClass;
  using AvoidAmbiguous = modal_action::AvoidAmbiguous;
  using Separator = modal_action::Separator;
  using Capitalize = modal_action::Capitalize;
  using Regenerate = modal_action::Regenerate;
  using UsePassword = modal_action::UsePassword;
  using LockAfter = modal_action::LockAfter;
  using ClearAfter = modal_action::ClearAfter;
  using PasswordInput = modal_action::PasswordInput;
  using AlsoNewPassword = modal_action::AlsoNewPassword;
  using Submit = modal_action::Submit;
  using OneOf::OneOf;
};

// The settings page's own controls.
namespace settings_action {
struct Section {
  SettingsSection section = SettingsSection::Locking;
  friend bool operator==(const Section&, const Section&) = default;
};
// The position holds only for the file as it was when the page was built: once entry 0 of three is
// gone, the former entry 2 is at 1.
struct RemoveBrowser {
  std::uint64_t position = 0;  // in the pairings file
  friend bool operator==(const RemoveBrowser&, const RemoveBrowser&) = default;
};
struct SiteIcons {
  bool on = false;
  friend bool operator==(const SiteIcons&, const SiteIcons&) = default;
};
struct KeepRunning {
  bool on = false;
  friend bool operator==(const KeepRunning&, const KeepRunning&) = default;
};
struct StartAtLogin {
  bool on = false;
  friend bool operator==(const StartAtLogin&, const StartAtLogin&) = default;
};
struct QuickAccess {
  bool on = false;
  friend bool operator==(const QuickAccess&, const QuickAccess&) = default;
};
struct QuickKeys {
  std::string keys;
  friend bool operator==(const QuickKeys&, const QuickKeys&) = default;
};
TOVARN_PASS_EMPTY_CASE(ReplaceShared);
}  // namespace settings_action

// The lock and clear delays are not among these cases; they travel as `ModalAction::LockAfter` and
// `ModalAction::ClearAfter`.
struct SettingsAction : base::OneOf<settings_action::Section, settings_action::RemoveBrowser,
                                    settings_action::SiteIcons, settings_action::KeepRunning,
                                    settings_action::StartAtLogin, settings_action::QuickAccess,
                                    settings_action::QuickKeys, settings_action::ReplaceShared> {
  using Section = settings_action::Section;
  using RemoveBrowser = settings_action::RemoveBrowser;
  using SiteIcons = settings_action::SiteIcons;
  using KeepRunning = settings_action::KeepRunning;
  using StartAtLogin = settings_action::StartAtLogin;
  using QuickAccess = settings_action::QuickAccess;
  using QuickKeys = settings_action::QuickKeys;
  using ReplaceShared = settings_action::ReplaceShared;
  using OneOf::OneOf;
};

// The import dialog.
namespace import_action {
TOVARN_PASS_EMPTY_CASE(Open);
// The flag decides what follows the chooser's answer: a file to import runs `Next` at once, while
// a key file only fills its field.
struct ChooseFile {
  bool key_file = false;  // else the file to import
  friend bool operator==(const ChooseFile&, const ChooseFile&) = default;
};
struct Next {
  bool quiet = false;  // say nothing when the path field is empty
  friend bool operator==(const Next&, const Next&) = default;
};
// Needed on the KeePass path only, where a password or key file is asked for after `Next`. An
// export goes from `Next` straight to the worker.
TOVARN_PASS_EMPTY_CASE(ReadDatabase);
TOVARN_PASS_EMPTY_CASE(AddLogins);
}  // namespace import_action

struct ImportAction
    : base::OneOf<import_action::Open, import_action::ChooseFile, import_action::Next,
                  import_action::ReadDatabase, import_action::AddLogins> {
  using Open = import_action::Open;
  using ChooseFile = import_action::ChooseFile;
  using Next = import_action::Next;
  using ReadDatabase = import_action::ReadDatabase;
  using AddLogins = import_action::AddLogins;
  using OneOf::OneOf;
};

// The login list, its collections and the selection.
namespace list_action {
struct ToggleFold {
  FoldKey key;
  friend bool operator==(const ToggleFold&, const ToggleFold&) = default;
};
struct NewCollection {
  bool shared = false;
  friend bool operator==(const NewCollection&, const NewCollection&) = default;
};
// Refers to the collection by id, which stays valid when the list is rebuilt and its widgets or
// rows change.
struct OpenCollectionMenu {
  proto::ItemId collection;
  friend bool operator==(const OpenCollectionMenu&, const OpenCollectionMenu&) = default;
};
struct ShowDepartedOnly {
  bool on = false;
  friend bool operator==(const ShowDepartedOnly&, const ShowDepartedOnly&) = default;
};
// One case confirms creating, renaming and deleting alike; which one is meant, and the typed name,
// come from the open `CollectionDialog`.
TOVARN_PASS_EMPTY_CASE(ConfirmCollection);
// The selected logins to a vault and collection (the "Move to" choice).
struct MoveSelection {
  // Gives only the destination; the logins are the view's selection. If any of them would change
  // vault, `confirm_share_logins` asks before moving.
  MoveTarget target;
  friend bool operator==(const MoveSelection&, const MoveSelection&) = default;
};
TOVARN_PASS_EMPTY_CASE(DeleteSelection);
}  // namespace list_action

struct ListAction : base::OneOf<list_action::ToggleFold, list_action::NewCollection,
                                list_action::OpenCollectionMenu, list_action::ShowDepartedOnly,
                                list_action::ConfirmCollection, list_action::MoveSelection,
                                list_action::DeleteSelection> {
  using ToggleFold = list_action::ToggleFold;
  using NewCollection = list_action::NewCollection;
  using OpenCollectionMenu = list_action::OpenCollectionMenu;
  using ShowDepartedOnly = list_action::ShowDepartedOnly;
  using ConfirmCollection = list_action::ConfirmCollection;
  using MoveSelection = list_action::MoveSelection;
  using DeleteSelection = list_action::DeleteSelection;
  using OneOf::OneOf;
};

namespace pass_action {
TOVARN_PASS_EMPTY_CASE(CreateVault);  // the create form's button
TOVARN_PASS_EMPTY_CASE(Unlock);       // the unlock form's button
TOVARN_PASS_EMPTY_CASE(TryAgain);     // under a failed sync: sync now
// Wraps an action of the opened login, so a copy button binds `PassAction::Open` around
// `OpenAction::Copy`. It is unrelated to `ImportAction::Open`, which opens the import dialog.
struct Open {
  OpenAction action;
  friend bool operator==(const Open&, const Open&) = default;
};
struct Modal {
  ModalAction action;
  friend bool operator==(const Modal&, const Modal&) = default;
};
struct Import {
  ImportAction action;
  friend bool operator==(const Import&, const Import&) = default;
};
// Wraps a type from the browser setup's own header, so new setup requests are added there and not
// in this list.
struct Setup {
  SetupRequest request;
  friend bool operator==(const Setup&, const Setup&) = default;
};
struct Settings {
  SettingsAction action;
  friend bool operator==(const Settings&, const Settings&) = default;
};
struct List {
  ListAction action;
  friend bool operator==(const List&, const List&) = default;
};
struct SelectVault {
  std::uint64_t index = 0;  // a slot's index
  friend bool operator==(const SelectVault&, const SelectVault&) = default;
};
}  // namespace pass_action
#undef TOVARN_PASS_EMPTY_CASE

struct PassAction
    : base::OneOf<pass_action::CreateVault, pass_action::Unlock, pass_action::TryAgain,
                  pass_action::Open, pass_action::Modal, pass_action::Import, pass_action::Setup,
                  pass_action::Settings, pass_action::List, pass_action::SelectVault> {
  using CreateVault = pass_action::CreateVault;
  using Unlock = pass_action::Unlock;
  using TryAgain = pass_action::TryAgain;
  using Open = pass_action::Open;
  using Modal = pass_action::Modal;
  using Import = pass_action::Import;
  using Setup = pass_action::Setup;
  using Settings = pass_action::Settings;
  using List = pass_action::List;
  using SelectVault = pass_action::SelectVault;
  using OneOf::OneOf;
};

}  // namespace tovarn::pass
