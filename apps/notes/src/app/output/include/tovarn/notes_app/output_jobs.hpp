#pragma once
// Carrying out what the window was asked to print or write out: an export whose file dialog has
// closed, a print request, and the print jobs' ends. Results reach the user as notices.
//
//   ... a FilesChosen for an export's dialog:
//   if (dialog_closed(app, ctx, e.request, e.paths)) ctx.request_redraw(window);
//   ... a Print request taken from the queue:
//   print_note(app, ctx, id);   // later: print_finished / print_failed
//
// Everything runs on the window's thread; writing blocks it until done.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tovarn/base/result.hpp"
#include "tovarn/notes_app/app.hpp"
#include "tovarn/notes_app/markdown_export.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/desktop/events.hpp"

namespace tovarn::notes_app {

// Every listed note that opens, in the list's order, as the export sees it: the open note with
// its editor's text, tags and folder. A folder that is not listed counts as none.
[[nodiscard]] std::vector<export_md::ExportNote> export_notes(const NotesApp& app);
// Every listed folder, private and shared, in the folder list's order.
[[nodiscard]] std::vector<export_md::ExportFolder> export_folders(const NotesApp& app);

// The job carried out into `path`: the notice's text, of success ("Exported to {}", "Exported {}
// to {}") or of failure ("The note is gone.", "Could not write {}: {}", "Could not make the
// PDF: {}", "Could not export: {}").
[[nodiscard]] base::Result<std::string, std::string> export_to(NotesApp& app,
                                                               const OutputRequest& request,
                                                               const std::filesystem::path& path);

// A file dialog closed, with the paths chosen (none or empty: cancelled): the first job of that
// dialog is carried out into the first path, and its notice shown. False when no job had that
// dialog; otherwise the window wants a repaint.
bool dialog_closed(NotesApp& app, ui::Context& ctx, std::uint64_t dialog,
                   std::span<const std::string> paths);

// A Print request: the note's PDF to the desktop's print service. A note that is gone is
// skipped without a word; a PDF that cannot be made, or a print that cannot start, is an error
// notice at once.
void print_note(NotesApp& app, ui::Context& ctx, const proto::ItemId& id);

// Why a print did not happen, as the notice says it.
struct PrintFailure {
  enum class Kind : std::uint8_t { Writing, Printing };
  Kind kind;
  std::string text;  // the desktop's
  friend bool operator==(const PrintFailure&, const PrintFailure&) = default;
};
[[nodiscard]] PrintFailure print_failure(const ui::desktop::DesktopError& error);
[[nodiscard]] std::string print_error_text(const PrintFailure& failure);

// A print job's end, left in the notice slot for the next update; the window wants a repaint.
void print_finished(NotesApp& app, std::uint64_t job, ui::desktop::PrintOutcome outcome);
void print_failed(NotesApp& app, std::uint64_t job, const ui::desktop::DesktopError& error);

}  // namespace tovarn::notes_app
