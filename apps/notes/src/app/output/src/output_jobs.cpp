/*
 * Turns export and print requests into files, print jobs and notices. A closed dialog is matched
 * to its waiting job by number, export_to picks the writer by the request's kind, and the text it
 * returns, good or bad, becomes the notice. Notes are looked up when the job is carried out, not
 * when it was asked for, so a note deleted while its dialog was open is reported as gone. Printing
 * shares the PDF step, but its outcome arrives later and waits in app.deferred_notice, since
 * print_finished and print_failed are given no ui::Context to show it with.
 */
#include "tovarn/notes_app/output_jobs.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tovarn/base/check.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/notes_app/note_texts.hpp"
#include "tovarn/notes_app/output_texts.hpp"

namespace tovarn::notes_app {

namespace {

namespace desktop = ui::desktop;

constexpr std::string_view kGone = "The note is gone.";
// These are constexpr so that fmt can check the placeholders against the arguments while
// compiling. Where there are two, the path comes first and the reason second.
constexpr std::string_view kExported = "Exported to {}";
constexpr std::string_view kNotWritten = "Could not write {}: {}";
constexpr std::string_view kNoPdf = "Could not make the PDF: {}";
constexpr std::string_view kPrinted = "Sent to the printer.";
constexpr std::string_view kInViewer = "The PDF opened in your PDF viewer: print it from there.";

// No folder at all counts as not listed; the test of the optional comes first, so it is never read
// while empty.
bool folder_listed(const NotesApp& app, const std::optional<proto::ItemId>& folder) {
  return folder && std::ranges::any_of(app.loaded_folders,
                                       [&](const LoadedFolder& f) { return f.id == *folder; });
}

// Gives both single-file exports the same wording. An error code converts to true when it holds an
// error, so a default one means the file was written.
base::Result<std::string, std::string> written(const std::filesystem::path& path,
                                               std::error_code failed) {
  if (failed)
    return std::unexpected(fmt::format(kNotWritten, export_md::path_text(path), failed.message()));
  return fmt::format(kExported, export_md::path_text(path));
}

base::Result<std::string, std::string> export_markdown(NotesApp& app, const proto::ItemId& id,
                                                       const std::filesystem::path& path) {
  std::optional<NoteText> note = current_text_and_tags(app, id);
  if (!note) return std::unexpected(std::string(kGone));
  // The text and tags are moved out, so `note` must not be read after this.
  const export_md::ExportNote one[] = {
      {.text = std::move(note->text), .tags = std::move(note->tags), .id = id}};
  // With no folders and no root the one note gives one file. Its content alone is used, because
  // the path was already chosen in the dialog.
  const std::vector<export_md::ExportFile> files = export_md::markdown_files(one, {}, std::nullopt);
  base::expects(files.size() == 1, "a note alone is always exported");
  return written(path, export_md::write_file(path, files[0].content.view()));
}

// The error is already the whole notice text, so callers pass it on unchanged. The PDF maker must
// be set before the first export or print.
base::Result<base::SecretBytes, std::string> note_pdf(const NotesApp& app, std::string_view text) {
  base::expects(static_cast<bool>(app.make_pdf), "the program gives its PDF maker");
  auto pdf = app.make_pdf(text);
  if (!pdf) return std::unexpected(fmt::format(kNoPdf, pdf.error()));
  return pdf;
}

base::Result<std::string, std::string> export_pdf(NotesApp& app, const proto::ItemId& id,
                                                  const std::filesystem::path& path) {
  std::optional<NoteText> note = current_text_and_tags(app, id);
  if (!note) return std::unexpected(std::string(kGone));
  // A failure leaves here, before write_file, so a note that cannot be drawn does not touch the
  // chosen file.
  TOVARN_TRY(pdf, note_pdf(app, note->text.view()));
  return written(path, export_md::write_file(path, pdf));
}

void notice(NotesApp& app, ui::Context& ctx, bool ok, std::string text) {
  app.notices.show(ok ? ui::NoticeKind::Plain : ui::NoticeKind::Error, std::move(text), ctx.now());
}

}  // namespace

std::vector<export_md::ExportNote> export_notes(const NotesApp& app) {
  std::vector<export_md::ExportNote> out;
  out.reserve(app.loaded_notes.size());
  for (const LoadedNote& listed : app.loaded_notes) {
    std::optional<NoteText> note = current_text_and_tags(app, listed.id);
    // Passed over before `listed.content` is read below.
    if (!note) continue;
    const bool open = app.open.state == OpenNote::State::Stored && app.open.id == listed.id;
    // The open note's folder comes from the editor's state, so a move that is not stored yet is
    // exported too.
    std::optional<proto::ItemId> folder = open ? app.open.folder : listed.content->folder;
    // A note filed under a folder that is no longer listed goes out as an unfiled one instead of
    // pointing at nothing.
    if (!folder_listed(app, folder)) folder.reset();
    out.push_back({.text = std::move(note->text),
                   .tags = std::move(note->tags),
                   .id = listed.id,
                   .folder = folder});
  }
  return out;
}

// Unlike a note's folder, the parent is handed on as stored, without checking that it is listed.
std::vector<export_md::ExportFolder> export_folders(const NotesApp& app) {
  std::vector<export_md::ExportFolder> out;
  out.reserve(app.loaded_folders.size());
  for (const LoadedFolder& f : app.loaded_folders)
    out.push_back({.name = f.folder.name, .id = f.id, .parent = f.folder.parent});
  return out;
}

base::Result<std::string, std::string> export_to(NotesApp& app, const OutputRequest& request,
                                                 const std::filesystem::path& path) {
  // There is one handler for each kind and no catch-all, so a new kind of request does not compile
  // until it is handled here.
  return std::visit(
      base::Overloaded{
          [&](const OutputRequest::ExportMarkdown& r) {
            return export_markdown(app, r.note, path);
          },
          [&](const OutputRequest::ExportPdf& r) { return export_pdf(app, r.note, path); },
          [&](const OutputRequest::ExportTree& r) {
            return export_md::export_tree(export_notes(app), export_folders(app), r.root, path,
                                          r.name);
          },
          [](const OutputRequest::Print&) -> base::Result<std::string, std::string> {
            // Print requests go to print_note. The return after this is there because the handlers
            // must agree on their type.
            base::expects(false, "a print request has no file dialog");
            return {};
          },
      },
      request.kind);
}

bool dialog_closed(NotesApp& app, ui::Context& ctx, std::uint64_t dialog,
                   std::span<const std::string> paths) {
  auto job = std::ranges::find(app.output_jobs, dialog, &OutputJob::dialog);
  if (job == app.output_jobs.end()) return false;
  // Taken out before the erase, which ends the life of what `job` points to. The job is gone from
  // here on, even if the dialog was cancelled or the export fails.
  const OutputRequest request = std::move(job->request);
  app.output_jobs.erase(job);
  // Cancelling says nothing to the user, but the result is true because the dialog did belong to a
  // job.
  if (paths.empty()) return true;
  auto done = export_to(app, request, paths.front());
  // Moving the string out of `done` does not change has_value(), so the order in which the
  // arguments are evaluated does not matter.
  notice(app, ctx, done.has_value(), done ? std::move(*done) : std::move(done.error()));
  return true;
}

void print_note(NotesApp& app, ui::Context& ctx, const proto::ItemId& id) {
  std::optional<NoteText> note = current_text_and_tags(app, id);
  if (!note) return;
  auto pdf = note_pdf(app, note->text.view());
  if (!pdf) return notice(app, ctx, false, std::move(pdf.error()));
  base::expects(app.desktop != nullptr, "the desktop's services are set before the loop runs");
  const base::SecretString title = note::title_or_empty(note->text.view());
  // A job that starts gives no notice here; its end is told through print_finished or
  // print_failed.
  auto job = app.desktop->printer().request_print(*pdf, title.view());
  if (!job) notice(app, ctx, false, print_error_text(print_failure(job.error())));
}

// PrintNotWritten keeps just its detail, such as "No space left on device", because
// print_error_text supplies the rest of the sentence. Other errors keep their whole chain of
// causes.
PrintFailure print_failure(const ui::desktop::DesktopError& error) {
  if (const auto* unwritten = error.get_if<desktop::DesktopError::PrintNotWritten>())
    return {PrintFailure::Kind::Writing, unwritten->detail};
  return {PrintFailure::Kind::Printing, base::error_chain(error)};
}

std::string print_error_text(const PrintFailure& failure) {
  if (failure.kind == PrintFailure::Kind::Writing)
    return fmt::format("Could not write the PDF for printing: {}", failure.text);
  return fmt::format("Could not print: {}. Export as PDF works without a printer.", failure.text);
}

// The slot holds one notice, so if two jobs end before the next update, the later one replaces the
// earlier.
void print_finished(NotesApp& app, std::uint64_t, ui::desktop::PrintOutcome outcome) {
  switch (outcome) {
    case desktop::PrintOutcome::Printed:
      app.deferred_notice = DeferredNotice{ui::NoticeKind::Plain, std::string(kPrinted)};
      break;
    case desktop::PrintOutcome::ShownInViewer:
      app.deferred_notice = DeferredNotice{ui::NoticeKind::Plain, std::string(kInViewer)};
      break;
    // Leaves the slot alone, so a notice from another job that is still waiting there is kept.
    case desktop::PrintOutcome::Cancelled:
      break;
  }
}

void print_failed(NotesApp& app, std::uint64_t, const ui::desktop::DesktopError& error) {
  app.deferred_notice =
      DeferredNotice{ui::NoticeKind::Error, print_error_text(print_failure(error))};
}

}  // namespace tovarn::notes_app
