#pragma once
// Links between notes: putting one into the open note, opening an activated one, and the row of
// notes that link to the open note.
//
// A note link is an ordinary Markdown link to "note:" and 32 hex digits (note_texts.hpp makes and
// finds them). Activated links open only when they are note links, or start with "http://",
// "https://" or "mailto:" byte for byte; those go to the desktop's opener, and everything else
// is refused with a warning, since notes come from other people too.
//
//   insert_link(app, ctx, state, editor, id, ui_range);  // "[[" completion; nullopt: "Link to
//   note" open_link(app, ctx, state.activated_link(preview)); linked_from_row(app, b, pane); //
//   under the body, for a stored note
//
// Every refusal and failure is a notice; none of them changes anything.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tovarn/base/secret.hpp"
#include "tovarn/notes_app/app.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/window_state.hpp"

namespace tovarn::notes_app {

inline constexpr std::string_view kLinkDeletedMeanwhile = "That note was deleted meanwhile.";
inline constexpr std::string_view kSwitchToEditor = "Switch to the editor to put a link in.";
inline constexpr std::string_view kLinkedNoteDeleted = "The linked note was deleted.";
inline constexpr std::string_view kCouldNotOpenLink = "Could not open the link: {}";
inline constexpr std::string_view kLinkRefused = "Only web, mail and note links open: {}";
inline constexpr std::string_view kLinkedFrom = "Linked from";

// Bytes of the editor's text, begin..end.
struct TextRange {
  std::uint32_t begin = 0, end = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

// Puts the link to the loaded note `id` into the editor whose text area is `editor` (none while
// only the preview shows), replacing `range` when it is given and lies on whole characters of
// the text; else the editor's selection when it has the keyboard focus, or the place of its
// caret; else the end of the text. The editor then reports the new text as typed text.
void insert_link(NotesApp& app, ui::Context& ctx, ui::WindowState& state,
                 std::optional<ui::WidgetId> editor, const proto::ItemId& id,
                 std::optional<TextRange> range);

// Opens the destination of an activated link: a loaded note as a click on its row would, a web
// or mail address through the desktop.
void open_link(NotesApp& app, ui::Context& ctx, std::string_view target);

// One note of the "Linked from" row.
struct Backlink {
  proto::ItemId id{};
  base::SecretString title{};
  friend bool operator==(const Backlink&, const Backlink&) = default;
};
// The loaded notes other than `open` that open and link to it, in the loaded order, each once.
// Read from their stored texts, so an unsaved link counts only once it is saved.
[[nodiscard]] std::vector<Backlink> backlinks(const NotesApp& app, const proto::ItemId& open);

// The "Linked from" row under `parent` for the stored open note: the link icon, the text and one
// chip per backlink that opens its note when clicked. Nothing without a stored note or
// backlinks.
void linked_from_row(NotesApp& app, ui::Builder& b, ui::WidgetId parent);

}  // namespace tovarn::notes_app
