#pragma once
// A note as PDF: its text drawn as the preview shows it, on A4 pages with 2 cm margins, in a fixed
// light style whatever the window's (code highlighted for a light background), titled with the
// note's title. Needs the Qt application (ui::qt::ensure_application), not a display.
//
//   auto pdf = export_md::note_pdf("# Plan\n...");   // bytes, or "the PDF could not be written:
//   ..."

#include <string>
#include <string_view>

#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"

namespace tovarn::notes_app::export_md {

// The PDF's bytes, or the drawing's error as text.
[[nodiscard]] base::Result<base::SecretBytes, std::string> note_pdf(std::string_view text);

}  // namespace tovarn::notes_app::export_md
