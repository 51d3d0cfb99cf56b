#pragma once
// Printing a PDF: the desktop's print dialog (the Print portal), or where that dialog fails, the
// desktop's PDF viewer, from which the user prints. Nothing blocks the loop: `request_print`
// answers with a job id at once, and the job's end comes later as PrintFinished{job, outcome} or
// PrintFailed{job, error}.
//
//   auto job = services.printer().request_print(pdf_bytes, "Plan");
//   if (!job) show(base::error_chain(job.error()));  // "the PDF for printing could not be ..."
//   ...
//   if (auto* done = std::get_if<PrintFinished>(&event)) ...  // Printed, Cancelled, ShownInViewer
//
// The PDF never lies in a shared temporary folder: the print dialog gets an unlinked file of mode
// 0600, and the viewer a 0600 file in $XDG_RUNTIME_DIR/tovarn, removed when the services end.
// A test uses fakes::FakePrinter.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tovarn/ui/desktop/error.hpp"

namespace tovarn::ui::desktop {

// Main thread only. Job ids count from 1.
class Printer {
 public:
  virtual ~Printer() = default;
  // Hands the PDF and its title to the desktop; fails with PrintNotWritten when no file could
  // hold the PDF. The print dialog belongs to the program's active window.
  virtual Result<std::uint64_t> request_print(std::span<const std::uint8_t> pdf,
                                              std::string_view title) = 0;
};

// How a print dialog's parent is named to a portal: "x11:" and the X11 window id in lower-case
// hex on X11, the empty text elsewhere.
[[nodiscard]] std::string portal_parent(std::string_view platform, std::uint64_t native_window);

}  // namespace tovarn::ui::desktop
