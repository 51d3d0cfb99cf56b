/*
 * Parses a note's Markdown and passes it to the Qt PDF drawing in the print style, with the note's
 * own title or the fixed empty-note title.
 */
#include "tovarn/notes_app/note_pdf.hpp"

#include "tovarn/notes/note.hpp"
#include "tovarn/notes_app/note_texts.hpp"
#include "tovarn/ui/markdown.hpp"
#include "tovarn/ui/qt/pdf.hpp"

namespace tovarn::notes_app::export_md {

base::Result<base::SecretBytes, std::string> note_pdf(std::string_view text) {
  const auto title = notes::note::title(text);
  auto pdf = ui::qt::markdown_pdf(
      ui::parse_markdown(text), ui::PreviewStyle::print(),
      {.title = std::string(title ? title->view() : std::string_view(note::kEmptyNoteTitle))});
  if (!pdf) return std::unexpected(base::error_chain(pdf.error()));
  // Without the move, the result would be built from an lvalue.
  return std::move(*pdf);
}

}  // namespace tovarn::notes_app::export_md
