/*
 * Builds the panel in which a folder is created, renamed or deleted for everyone, from the state
 * in app.folder_dialog. Each build writes back the ids of the layer and the name field, and the
 * next build uses the field's id to compare its text with what was typed. The buttons do no work
 * themselves: their clicks are registered as Cancel and Confirm messages, and dialog.mode decides
 * the wording around them.
 */
#include "tovarn/notes_app/folders/dialogs.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "tovarn/notes_app/app.hpp"
#include "tovarn/notes_app/folders/actions.hpp"
#include "tovarn/notes_app/main_view.hpp"
#include "tovarn/notes_app/places.hpp"

namespace tovarn::notes_app {
namespace {

using ui::Role;
using ui::Style;
using ui::TextStyle;

constexpr float kPanelWidth = 360;

Style panel_style(const ui::Theme& theme) {
  Style s = Style{}.pad(20).spacing(12).fixed_width(kPanelWidth);
  // The minimum width and the zero shrink hold the panel at 360 even when the space around it is
  // narrower.
  s.min_width = ui::Dim::px(kPanelWidth);
  s.shrink = 0;
  s.radius = theme.radius;
  s.background = ui::Paint::of(Role::Surface);
  s.border = ui::Paint::of(Role::Border);
  s.border_width = 1;
  return s;
}

}  // namespace

// A dialog must be open before this is called, since app.folder_dialog is dereferenced at once.
void folder_dialog_view(NotesApp& app, ui::Builder& b, ui::WidgetId parent) {
  FolderDialog& dialog = *app.folder_dialog;
  using Mode = FolderDialogMode;
  const auto* gone = dialog.mode.get_if<Mode::DeleteForEveryone>();

  // The layer only centres the panel; Escape on it cancels.
  b.key("folder-dialog");
  dialog.layer = b.overlay(parent,
                           Style{}
                               .fill_width()
                               .fill_height()
                               .align_items(ui::Align::Center)
                               .justify_content(ui::Justify::Center),
                           true);
  const ui::WidgetId panel = b.column(dialog.layer, panel_style(b.theme()));
  b.text(panel, folder_dialog_title(app, dialog), TextStyle{}.sized(17).bold().wrapped());
  std::string placeholder = "Name";
  // For a deletion the placeholder becomes the folder's own name, or empty when that folder is no
  // longer loaded.
  if (gone != nullptr) {
    b.text(panel, delete_for_everyone_text(app, gone->folder),
           TextStyle{}.role(Role::Muted).wrapped());
    const LoadedFolder* loaded = find_folder(app, gone->folder);
    placeholder = loaded == nullptr ? std::string() : std::string(loaded->folder.name.view());
  }

  // The field's text is set only when it differs from what is typed, so typing keeps its caret.
  b.key("folder-name");
  const bool same = dialog.field.valid() && b.state().exists(dialog.field) &&
                    b.state().text(dialog.field) == dialog.typed.view();
  dialog.field = b.text_field(
      panel, {.placeholder = placeholder,
              .text = same ? std::nullopt : std::optional<std::string_view>(dialog.typed.view())});
  // The exchange uses the focus request up, so it takes effect in one build and later builds leave
  // the focus where the user put it.
  if (std::exchange(dialog.focus, false)) b.focus(dialog.field);

  if (dialog.error) b.text(panel, *dialog.error, TextStyle{}.role(Role::Error).wrapped());

  const ui::WidgetId buttons = b.row(panel, Style{}.spacing(8).justify_content(ui::Justify::End));
  b.key("folder-cancel");
  register_click(app, b.button(buttons, "Cancel"), NotesMsg::Folder{FolderMsg::Cancel{}});
  std::string_view confirm = "Create";
  Style confirm_style;
  if (dialog.mode.is<Mode::Rename>()) confirm = "Rename";
  if (gone != nullptr) {
    confirm = "Delete for everyone";
    confirm_style.background = ui::Paint::of(Role::Error);
    confirm_style.border = ui::Paint::of(Role::Error);
  }
  b.key("folder-confirm");
  register_click(app, b.button(buttons, confirm, {.look = ui::ButtonLook::Primary}, confirm_style),
                 NotesMsg::Folder{FolderMsg::Confirm{}});
}

}  // namespace tovarn::notes_app
