#pragma once
// Where notes lie: the folder tree as every view reads it from the loaded folders, and the place
// the sidebar shows. Folders name their parent by id and nothing else, so stored data can hold
// cycles, parents that are gone and parents in the other namespace; every walk here ends on them
// and such a folder stands at the top of its own namespace.
//
//   if (place_is_shared(app)) ...            // a note begun here goes into "notes-shared"
//   choose_place(app, note.shared, note.folder);  // the sidebar follows an opened note
//   const FolderChildren children = folder_children(app);
//   auto top = children.find(std::nullopt);   // the top level of both namespaces
//
// Only notes that opened are counted or moved; a note whose folder is not loaded counts as
// unfiled in its own namespace. Nothing here fails and nothing is cached: the views ask on every
// frame, and each call reads the loaded lists as they are.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tovarn/notes_app/app.hpp"
#include "tovarn/notes_app/folders/place.hpp"
#include "tovarn/proto/item.hpp"

namespace tovarn::notes_app {

// The loaded folder with that id, or null.
[[nodiscard]] const LoadedFolder* find_folder(const NotesApp& app, const proto::ItemId& id);

// The parent the folder is shown under: none for a folder without one, for one whose chain of
// parents is broken anywhere above it (a cycle, a folder not loaded), and for one whose parent
// lies in the other namespace.
[[nodiscard]] std::optional<proto::ItemId> folder_parent(const NotesApp& app,
                                                         const LoadedFolder& folder);

// The folder and the folders it lies in, topmost first, the folder itself last; empty when no
// loaded folder has that id.
[[nodiscard]] std::vector<proto::ItemId> folder_ancestors(const NotesApp& app,
                                                          const proto::ItemId& id);

// The names along `folder_ancestors` joined by " / " ("Work / Plans / 2024"); empty when no
// loaded folder has that id.
[[nodiscard]] std::string folder_path(const NotesApp& app, const proto::ItemId& id);

// Whether `candidate` is `folder` or lies below it.
[[nodiscard]] bool folder_is_within(const NotesApp& app, const proto::ItemId& candidate,
                                    const proto::ItemId& folder);

// Every effective parent with its child folders, siblings ordered by their names' full lower
// case compared byte by byte; equal ones keep the loaded order. Top-level folders of both
// namespaces are under none.
[[nodiscard]] FolderChildren folder_children(const NotesApp& app);

// Notes that opened: all of them, those directly in each loaded folder, and the private and the
// shared ones in no loaded folder.
struct NoteCounts {
  std::uint64_t total = 0;
  std::map<proto::ItemId, std::uint64_t> per_folder{};
  std::uint64_t unfiled = 0;
  std::uint64_t shared_unfiled = 0;
  friend bool operator==(const NoteCounts&, const NoteCounts&) = default;
};
[[nodiscard]] NoteCounts note_counts(const NotesApp& app);

// What deleting or moving a folder touches: the notes that opened in it and in every folder
// below it, and how many folders lie below it.
struct FolderContents {
  std::uint64_t notes = 0;
  std::uint64_t folders = 0;
  friend bool operator==(const FolderContents&, const FolderContents&) = default;
};
[[nodiscard]] FolderContents folder_contents(const NotesApp& app, const proto::ItemId& id);

// "All notes", "Unfiled", "In no shared folder", or the folder's name (empty when it is gone).
[[nodiscard]] std::string place_title(const NotesApp& app, const SidebarPlace& place);

// The folder and every loaded folder below it, in the order of the loaded list; empty when the
// folder is not loaded.
[[nodiscard]] std::vector<proto::ItemId> folder_subtree(const NotesApp& app,
                                                        const proto::ItemId& id);
// The notes that opened and lie in any of `folders`, in the order of the loaded list.
[[nodiscard]] std::vector<proto::ItemId> notes_in_folders(const NotesApp& app,
                                                          const std::set<proto::ItemId>& folders);
// The notes that opened and lie directly in the folder.
[[nodiscard]] std::vector<proto::ItemId> notes_directly_in(const NotesApp& app,
                                                           const proto::ItemId& folder);
// The folders whose effective parent is the folder, in the order of the loaded list.
[[nodiscard]] std::vector<proto::ItemId> child_folders(const NotesApp& app,
                                                       const proto::ItemId& folder);

// Whether the chosen place is the shared notes in no folder or a loaded shared folder.
[[nodiscard]] bool place_is_shared(const NotesApp& app);

// Makes the sidebar show where a note lies (its namespace, its folder): nothing while all notes
// are shown; the folder, unfolded down to it, when it is loaded; else the unfiled notes of the
// namespace.
void choose_place(NotesApp& app, bool to_shared, const std::optional<proto::ItemId>& folder);

}  // namespace tovarn::notes_app
