/*
 * Keeps print requests in memory under ids counted up from `next_`; the outcome goes to the sink
 * only when `finish` or `fail` is called, and neither looks the job up in `jobs_`.
 */
#include "tovarn/ui/desktop/fakes/printer.hpp"

namespace tovarn::ui::desktop::fakes {

Result<std::uint64_t> FakePrinter::request_print(std::span<const std::uint8_t> pdf,
                                                 std::string_view title) {
  // A request told to fail uses up no id and leaves no job.
  if (auto e = print_fails.take()) return std::unexpected(std::move(*e));
  const std::uint64_t id = next_++;
  jobs_.push_back({id, {pdf.begin(), pdf.end()}, std::string(title)});
  return id;
}

void FakePrinter::finish(std::uint64_t job, PrintOutcome outcome) {
  sink_(PrintFinished{job, outcome});
}

void FakePrinter::fail(std::uint64_t job, DesktopError error) {
  sink_(PrintFailed{job, std::move(error)});
}

}  // namespace tovarn::ui::desktop::fakes
