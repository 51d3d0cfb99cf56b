#pragma once
// The right-hand pane of the notes window: the open note's header row (who edited it when and how
// many words it has, the view switch, the folder picker, "Print or export", delete), its tags, its
// body as a Markdown editor, the editor beside a live preview, or the preview alone, and the
// notes that link to it. With no note open, a hint.
//
//   editor_pane(app, b, main_row);                 // every frame, after the note list
//   ... the update, in the frame's order:
//   tag_field_events(app, ctx.loop, ctx.state, events);       // tags.hpp
//   body_text_events(app, ctx.loop, ctx.state, events);       // before the clicks
//   view_switch_events(app, ctx.state, events);
//   editor_events(app, ctx.loop, ctx.state, events);
//   preview_events(app, ctx.loop, ctx.state, events);
//   if (auto to = picked_folder(app)) ...;          // the folder the user picked in this frame
//
// The costly states live in `NotesApp::pane` and are made again only when their inputs change:
// the body when the view mode, the open-note count or the text version changes (a new theme
// only restyles its previews), the folder picker when its entries or the chosen one change.
// Everything else is worked out afresh each frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/notes_app/app.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/window_state.hpp"

namespace tovarn::notes_app {

inline constexpr std::string_view kEditorPlaceholder =
    "Title on the first line, then anything in Markdown";

// Builds the pane under `parent`, the main row.
void editor_pane(NotesApp& app, ui::Builder& b, ui::WidgetId parent);

// Forgets the open note: none open, its text and tags gone, the tag field's report dropped and
// no save due. Writes nothing; a caller that must keep an edit saves first.
void close_open_note(NotesApp& app);

// The header's status line, "{edited}  ·  {words}" at `now_ms` (ms since 1970).
[[nodiscard]] std::string status_line(const NotesApp& app, std::uint64_t now_ms);
// "New note", "Edited {}" or "Edited by {}, {}"; empty when the open note is no longer listed.
[[nodiscard]] std::string edited_text(const NotesApp& app, std::uint64_t now_ms);
// The runs of characters that are not Unicode white space.
[[nodiscard]] std::size_t word_count(std::string_view text);
// "1 word", or "{} words".
[[nodiscard]] std::string words_text(std::size_t words);

// The folder picker's entries for the open note in their order, and the one it is in.
struct FolderChoices {
  std::vector<FolderChoice> entries{};
  std::size_t chosen = 0;
};
[[nodiscard]] FolderChoices folder_choices(const NotesApp& app);
// The entry the user picked in the folder picker in this frame, once `folder_picker_events` ran.
[[nodiscard]] std::optional<FolderChoice> picked_folder(const NotesApp& app);

// ---- the pane's events, each a step of the frame's routing; true when any changed the state.
// The folder picked in the picker, kept for `picked_folder` until the next frame's events.
bool folder_picker_events(NotesApp& app, const ui::WindowState& state,
                          std::span<const ui::Event> events);
// A segment chosen: the open note's view mode, and the editor's focus for the two editing ones.
bool view_switch_events(NotesApp& app, const ui::WindowState& state,
                        std::span<const ui::Event> events);
// The editor's typed text, or the preview's text with a task box toggled, taken as the open
// note's and saved a second later. Runs before the frame's clicks and commands, any of which may
// open another note: the keys typed into the last note belong to it.
bool body_text_events(NotesApp& app, ui::Context& ctx, const ui::WindowState& state,
                      std::span<const ui::Event> events);
// A link Ctrl+clicked in the editor opens.
bool editor_events(NotesApp& app, ui::Context& ctx, const ui::WindowState& state,
                   std::span<const ui::Event> events);
// A link clicked in the preview opens.
bool preview_events(NotesApp& app, ui::Context& ctx, const ui::WindowState& state,
                    std::span<const ui::Event> events);

}  // namespace tovarn::notes_app
