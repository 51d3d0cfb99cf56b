#pragma once
// What printing and exporting read of a note: its text as the user sees it now, unsaved edits of
// the open note included, and the file name a save dialog proposes for it.

#include <optional>

#include "tovarn/base/secret.hpp"
#include "tovarn/notes/note.hpp"
#include "tovarn/notes_app/app.hpp"
#include "tovarn/proto/item.hpp"

namespace tovarn::notes_app {

struct NoteText {
  base::SecretString text;
  notes::Tags tags;
};

// Copies of the note's text and tags: the editor's for the stored open note, else the listed
// note's; none when no listed note has that id or its body does not open.
[[nodiscard]] std::optional<NoteText> current_text_and_tags(const NotesApp& app,
                                                            const proto::ItemId& id);

// The name a save dialog proposes for the note, without its extension: its title made safe for
// a file name, "Empty note" for a note without a title or one that is gone.
[[nodiscard]] base::SecretString suggested_file_name(const NotesApp& app, const proto::ItemId& id);

}  // namespace tovarn::notes_app
