#pragma once
// What the window is asked to print or write out, queued by the commands during an update and
// turned into file dialogs (or a print job) by the update hook of the same turn.
//
//   app.output_queue.push_back(OutputRequest::ExportMarkdown{id});   // a command
//   ... the update hook: a save dialog opens, and its request waits as an OutputJob
//   app.output_jobs.push_back({.dialog = request_id, .request = std::move(request)});

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tovarn/base/one_of.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/ui/kit/notices.hpp"

namespace tovarn::notes_app {

namespace output_request {
// The note as PDF, into a file the user picks.
struct ExportPdf {
  proto::ItemId note;
  friend bool operator==(const ExportPdf&, const ExportPdf&) = default;
};
// The note as one Markdown file.
struct ExportMarkdown {
  proto::ItemId note;
  friend bool operator==(const ExportMarkdown&, const ExportMarkdown&) = default;
};
// Notes as a new folder of Markdown files: every note (`root` none) or one folder's.
struct ExportTree {
  std::string name;  // the new folder's, and the dialog's title
  std::optional<proto::ItemId> root{};
  friend bool operator==(const ExportTree&, const ExportTree&) = default;
};
// The note on paper, through the desktop's print dialog; no file dialog.
struct Print {
  proto::ItemId note;
  friend bool operator==(const Print&, const Print&) = default;
};
}  // namespace output_request

struct OutputRequest : base::OneOf<output_request::ExportPdf, output_request::ExportMarkdown,
                                   output_request::ExportTree, output_request::Print> {
  using ExportPdf = output_request::ExportPdf;
  using ExportMarkdown = output_request::ExportMarkdown;
  using ExportTree = output_request::ExportTree;
  using Print = output_request::Print;
  using OneOf::OneOf;
  friend bool operator==(const OutputRequest&, const OutputRequest&) = default;
};

// A request whose file dialog is open, found again by the dialog's request id when it answers.
struct OutputJob {
  std::uint64_t dialog = 0;
  OutputRequest request;
  friend bool operator==(const OutputJob&, const OutputJob&) = default;
};

// Draws a note's text as PDF (the PDF's bytes, or the drawing's error text). The program gives
// the Qt backend's (export_md::note_pdf); this library itself draws nothing.
using PdfMaker = std::function<base::Result<base::SecretBytes, std::string>(std::string_view text)>;

// A notice left for the next update hook to show (an export's or a print's outcome).
struct DeferredNotice {
  ui::NoticeKind kind = ui::NoticeKind::Plain;
  std::string text;
  friend bool operator==(const DeferredNotice&, const DeferredNotice&) = default;
};

}  // namespace tovarn::notes_app
