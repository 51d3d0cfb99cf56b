#pragma once
// The folder dialog (a new folder, renaming one, deleting a shared one for everyone) and the
// question before a private folder is deleted: their states, kept in `NotesApp` while they are
// open, and their views. What confirming them does is folders/actions.hpp's.
//
//   if (app.folder_dialog) folder_dialog_view(app, b, b.root());   // records the field's id
//   if (app.folder_delete) app.folder_delete->dialog.view(b, b.root());
//
// The views change nothing but the widget ids they record and the focus request they take.

#include <cstdint>
#include <optional>
#include <string>

#include "tovarn/base/one_of.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/kit/dialog.hpp"

namespace tovarn::notes_app {

struct NotesApp;

namespace folder_dialog_mode {
// A new folder under `parent` (none: at the top), in "notes-shared" when `shared`.
struct Create {
  std::optional<proto::ItemId> parent{};
  bool shared = false;
  friend bool operator==(const Create&, const Create&) = default;
};
struct Rename {
  proto::ItemId folder;
  friend bool operator==(const Rename&, const Rename&) = default;
};
// A shared folder with everything in it, gone for every user of the server.
struct DeleteForEveryone {
  proto::ItemId folder;
  friend bool operator==(const DeleteForEveryone&, const DeleteForEveryone&) = default;
};
}  // namespace folder_dialog_mode

struct FolderDialogMode : base::OneOf<folder_dialog_mode::Create, folder_dialog_mode::Rename,
                                      folder_dialog_mode::DeleteForEveryone> {
  using Create = folder_dialog_mode::Create;
  using Rename = folder_dialog_mode::Rename;
  using DeleteForEveryone = folder_dialog_mode::DeleteForEveryone;
  using OneOf::OneOf;
  friend bool operator==(const FolderDialogMode&, const FolderDialogMode&) = default;
};

// The folder dialog. It stays open after a confirm that failed, its error line saying why.
struct FolderDialog {
  FolderDialogMode mode;
  base::SecretString typed{};        // what the "folder-name" field holds; folder names are secret
  std::optional<std::string> error;  // under the field; cleared when the text changes
  ui::WidgetId field{};              // the "folder-name" field of the last frame
  ui::WidgetId layer{};              // the layer it lies on, of the last frame
  bool focus = true;                 // the next frame focuses the field
};

// "Delete the folder “{}”?" for a private folder; its contents move up one level.
struct FolderDeleteConfirm {
  proto::ItemId folder;
  ui::MessageDialog dialog;
};

// The buttons of that question.
inline constexpr std::uint32_t kDeleteFolderButton = 1;  // "Delete folder", after "Cancel"

// Builds the folder dialog over the window (it must be open), recording its widget ids and
// taking its focus request. Its buttons send `FolderMsg::Cancel` and `FolderMsg::Confirm`.
void folder_dialog_view(NotesApp& app, ui::Builder& b, ui::WidgetId parent);

}  // namespace tovarn::notes_app
