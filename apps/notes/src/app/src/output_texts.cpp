/*
 * Gives a note's current text and tags, with the open editor's state taken before the loaded list,
 * and derives a suggested file name from the title.
 */
#include "tovarn/notes_app/output_texts.hpp"

#include <algorithm>

#include "tovarn/notes_app/export_names.hpp"
#include "tovarn/notes_app/note_texts.hpp"

namespace tovarn::notes_app {

std::optional<NoteText> current_text_and_tags(const NotesApp& app, const proto::ItemId& id) {
  // Until the next store the editor can be ahead of the loaded copy.
  if (app.open.state == OpenNote::State::Stored && app.open.id == id) {
    return NoteText{app.open.text, app.open.tags};
  }
  auto listed = std::find_if(app.loaded_notes.begin(), app.loaded_notes.end(),
                             [&](const LoadedNote& n) { return n.id == id; });
  // A listed note whose body did not open counts as absent.
  if (listed == app.loaded_notes.end() || !listed->content) return std::nullopt;
  return NoteText{listed->content->text, listed->content->tags};
}

base::SecretString suggested_file_name(const NotesApp& app, const proto::ItemId& id) {
  const std::optional<NoteText> note = current_text_and_tags(app, id);
  return export_md::safe_file_name(note::title_or_empty(note ? note->text.view() : "").view());
}

}  // namespace tovarn::notes_app
