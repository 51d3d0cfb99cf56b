#pragma once
// The note list: the column between the folders and the editor. It lists the notes of the chosen
// place, or every note matching the search, newest first; above them the search field and "New",
// and, while the folder column is hidden, a breadcrumb and the folder chips.
//
//   ... the frame:   note_list(app, b, main_row, folders_shown);
//   ... the update:  search_events(app, window, events);   // typed text becomes app.search
//                    on_folder_msg(app, ctx, msg);         // a chip or crumb chose a place
//
// Everything is derived from `NotesApp` on each build; the rows are cached subtrees
// (note_rows.hpp), rebuilt only when what they show changed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/notes_app/app.hpp"
#include "tovarn/notes_app/messages.hpp"
#include "tovarn/notes_app/note_rows.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/id.hpp"

namespace tovarn::notes_app {

// Whether the search text holds more than white space.
[[nodiscard]] bool search_active(const NotesApp& app);

// The rows the list shows, in list order (the loaded order, newest first). The open note's row
// reads the editor's text and tags; `now` (ms since 1970) is what the time texts count back from.
// With `texts`, the titles and previews of stored notes are taken from it while their rows'
// versions stay, and it keeps those of this build only.
[[nodiscard]] std::vector<NoteRow> collect_rows(const NotesApp& app, std::uint64_t now,
                                                NoteListView* texts = nullptr);

// The text under the rows when one applies, given how many rows were listed.
[[nodiscard]] std::optional<std::string_view> empty_text(const NotesApp& app, std::size_t listed);

// One crumb of the breadcrumb: "All notes", then the unfiled place's title or the chosen folder's
// ancestors down to it.
struct Crumb {
  std::string label;
  SidebarPlace place;
  friend bool operator==(const Crumb&, const Crumb&) = default;
};
[[nodiscard]] std::vector<Crumb> place_crumbs(const NotesApp& app);

// One chip of the chip line: "Unfiled" (for all notes) or a folder below the chosen place.
struct PlaceChip {
  SidebarPlace place;
  std::string name;
  std::uint64_t count = 0;  // notes that open, directly in it
  friend bool operator==(const PlaceChip&, const PlaceChip&) = default;
};
[[nodiscard]] std::vector<PlaceChip> place_chips(const NotesApp& app);

// Builds the whole column under `parent`.
void note_list(NotesApp& app, ui::Builder& b, ui::WidgetId parent, bool folders_shown);

// The search field's events of the frame: a changed text becomes the search. True when it did.
bool search_events(NotesApp& app, ui::WindowState& state, std::span<const ui::Event> events);

// The folder messages. Choosing a place is carried out here: the place becomes the chosen one,
// except that choosing the folder already shown goes back to all notes; the folder actions (new,
// rename, delete, confirm, cancel) go on to `on_folder_action` (folders/actions.hpp).
void on_folder_msg(NotesApp& app, ui::Context& ctx, const FolderMsg& msg);

}  // namespace tovarn::notes_app
