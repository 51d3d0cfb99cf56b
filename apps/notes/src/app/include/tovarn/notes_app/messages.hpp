#pragma once
// The notes window's own messages: what a click on one of its widgets asks for. The views register
// one per clickable widget; the update hands each to `on_msg` (update.hpp), the folder messages on
// to the folder actions. The variants' order is their number where a table carries them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tovarn/base/one_of.hpp"
#include "tovarn/notes_app/app.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/ui/id.hpp"

namespace tovarn::notes_app {

// The buttons of the screens shown while the hub lends no keys.
enum class HubAction : std::uint8_t {
  ShowHome = 0,        // the hub's home window
  ShowDevicePage = 1,  // its This device page, where the notes program is connected
  StartHub = 2,        // start tovarn-hub
};

namespace folder_msg {
// Show a place of the sidebar; the folder already shown goes back to all notes.
struct ChoosePlace {
  SidebarPlace place;
  friend bool operator==(const ChoosePlace&, const ChoosePlace&) = default;
};
// Ask for a new folder under `parent` (none: at the top), in the parent's namespace.
struct NewFolderIn {
  std::optional<proto::ItemId> parent{};
  friend bool operator==(const NewFolderIn&, const NewFolderIn&) = default;
};
// Ask for a new shared folder at the top.
struct NewSharedFolder {
  friend bool operator==(const NewSharedFolder&, const NewSharedFolder&) = default;
};
struct Rename {
  proto::ItemId folder;
  friend bool operator==(const Rename&, const Rename&) = default;
};
struct Delete {
  proto::ItemId folder;
  friend bool operator==(const Delete&, const Delete&) = default;
};
// The folder dialog's confirm button (or Enter in its field).
struct Confirm {
  friend bool operator==(const Confirm&, const Confirm&) = default;
};
// The folder dialog closes without a change.
struct Cancel {
  friend bool operator==(const Cancel&, const Cancel&) = default;
};
}  // namespace folder_msg

struct FolderMsg
    : base::OneOf<folder_msg::ChoosePlace, folder_msg::NewFolderIn, folder_msg::NewSharedFolder,
                  folder_msg::Rename, folder_msg::Delete, folder_msg::Confirm, folder_msg::Cancel> {
  using ChoosePlace = folder_msg::ChoosePlace;
  using NewFolderIn = folder_msg::NewFolderIn;
  using NewSharedFolder = folder_msg::NewSharedFolder;
  using Rename = folder_msg::Rename;
  using Delete = folder_msg::Delete;
  using Confirm = folder_msg::Confirm;
  using Cancel = folder_msg::Cancel;
  using OneOf::OneOf;
  friend bool operator==(const FolderMsg&, const FolderMsg&) = default;
};

namespace notes_msg {
// Run a command, as its shortcut would.
struct Command {
  Cmd cmd;
  friend bool operator==(const Command&, const Command&) = default;
};
// Open a listed note.
struct OpenNote {
  proto::ItemId id;
  friend bool operator==(const OpenNote&, const OpenNote&) = default;
};
// Search for the notes with a tag: the search becomes "#tag".
struct SearchTag {
  std::string tag;
  friend bool operator==(const SearchTag&, const SearchTag&) = default;
};
struct Hub {
  HubAction action;
  friend bool operator==(const Hub&, const Hub&) = default;
};
struct Folder {
  FolderMsg msg;
  friend bool operator==(const Folder&, const Folder&) = default;
};
// Open the "Print or export" menu below the widget that sent it.
struct OutputMenu {
  friend bool operator==(const OutputMenu&, const OutputMenu&) = default;
};
// Show another server profile (its index in `NotesApp::profiles`).
struct ChooseServer {
  std::size_t index = 0;
  friend bool operator==(const ChooseServer&, const ChooseServer&) = default;
};
}  // namespace notes_msg

struct NotesMsg
    : base::OneOf<notes_msg::Command, notes_msg::OpenNote, notes_msg::SearchTag, notes_msg::Hub,
                  notes_msg::Folder, notes_msg::OutputMenu, notes_msg::ChooseServer> {
  using Command = notes_msg::Command;
  using OpenNote = notes_msg::OpenNote;
  using SearchTag = notes_msg::SearchTag;
  using Hub = notes_msg::Hub;
  using Folder = notes_msg::Folder;
  using OutputMenu = notes_msg::OutputMenu;
  using ChooseServer = notes_msg::ChooseServer;
  using OneOf::OneOf;
  friend bool operator==(const NotesMsg&, const NotesMsg&) = default;
};

// One entry of the window's click table (`NotesApp::clicks`).
struct ClickEntry {
  ui::WidgetId widget;
  NotesMsg msg;
};

}  // namespace tovarn::notes_app
