#pragma once
// The open note's tags: the tag field the editor pane shows below its header, made afresh for
// each note opened or begun, and what a changed list does (the note is saved at once; a text edit
// waits a second).
//
//   refresh_tags(app);                                  // a note opened or begun
//   app.tag_field.field.view(b, row, tags_key(app));    // the pane
//   tag_field_events(app, ctx, state, events);          // the update, before the click table
//
// Suggestions are every tag of the loaded notes that open, sorted and without repeats, as they
// stood when the field was made; tags typed go through the notes' tag rule (trimmed, every
// leading "#" gone, lower case, 32 characters).

#include <span>
#include <string>
#include <vector>

#include "tovarn/notes_app/app.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/window_state.hpp"

namespace tovarn::notes_app {

inline constexpr std::string_view kTagPlaceholder = "Add tag";
inline constexpr std::string_view kTagLabel = "Tags";

// Makes the tag field for the open note (none open: no chips) and drops its last report.
void refresh_tags(NotesApp& app);
// The tags of every loaded note that opens, merged: sorted, each once.
[[nodiscard]] std::vector<std::string> all_tags(const NotesApp& app);
// The field's key: a new one for each note opened or begun.
[[nodiscard]] ui::Key tags_key(const NotesApp& app);
// A typed tag in the form notes store, or none when nothing is left of it.
[[nodiscard]] std::optional<std::string> normal_tag(std::string_view typed);

// The field's list when the user changed it in this frame and it differs from the open note's:
// it becomes the note's, which is saved at once. True when the tags changed.
bool tag_field_events(NotesApp& app, ui::Context& ctx, ui::WindowState& state,
                      std::span<const ui::Event> events);

}  // namespace tovarn::notes_app
