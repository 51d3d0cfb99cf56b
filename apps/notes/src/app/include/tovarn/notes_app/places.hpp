#pragma once
// Where notes lie: the folder tree as every view reads it from the loaded folders, and the place
// the sidebar shows. Folders name their parent by id and nothing else, so stored data can hold
// cycles, parents that are gone and parents in the other namespace; every walk here ends on them
// and such a folder stands at the top of its own namespace.
//
//   if (place_is_shared(app)) ...            // a note begun here goes into "notes-shared"
//   choose_place(app, note.shared, note.folder);  // the sidebar follows an opened note

#include <optional>
#include <vector>

#include "tovarn/notes_app/app.hpp"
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

// Whether the chosen place is the shared notes in no folder or a loaded shared folder.
[[nodiscard]] bool place_is_shared(const NotesApp& app);

// Makes the sidebar show where a note lies (its namespace, its folder): nothing while all notes
// are shown; the folder, unfolded down to it, when it is loaded; else the unfiled notes of the
// namespace.
void choose_place(NotesApp& app, bool to_shared, const std::optional<proto::ItemId>& folder);

}  // namespace tovarn::notes_app
