#pragma once
// Printing in memory: every PDF the program handed over waits for the test to end its job, as the
// desktop's print dialog would.
//
//   ... the program prints: job = printer.request_print(pdf, "Plan") ...
//   ASSERT_EQ(desktop.printer().jobs().size(), 1u);
//   desktop.printer().finish(job, PrintOutcome::Cancelled);               // PrintFinished
//   desktop.printer().fail(job, DesktopError::PrintRefused{"no printer"}); // PrintFailed
//   desktop.printer().print_fails.next(DesktopError::PrintNotWritten{"No space left on device"});

#include <cstdint>
#include <string>
#include <vector>

#include "tovarn/ui/desktop/events.hpp"
#include "tovarn/ui/desktop/fakes/failure.hpp"
#include "tovarn/ui/desktop/printing.hpp"

namespace tovarn::ui::desktop::fakes {

class FakePrinter final : public Printer {
 public:
  explicit FakePrinter(Sink sink) : sink_(std::move(sink)) {}

  Result<std::uint64_t> request_print(std::span<const std::uint8_t> pdf,
                                      std::string_view title) override;

  struct Job {
    std::uint64_t id;
    std::vector<std::uint8_t> pdf;
    std::string title;
    friend bool operator==(const Job&, const Job&) = default;
  };
  // Every job handed over, in order (a refused one is not among them).
  [[nodiscard]] const std::vector<Job>& jobs() const { return jobs_; }
  Failure<DesktopError> print_fails;  // PrintNotWritten

  // What the desktop does with a job.
  void finish(std::uint64_t job, PrintOutcome outcome);  // PrintFinished
  void fail(std::uint64_t job, DesktopError error);      // PrintFailed

 private:
  Sink sink_;
  std::uint64_t next_ = 1;
  std::vector<Job> jobs_;
};

}  // namespace tovarn::ui::desktop::fakes
