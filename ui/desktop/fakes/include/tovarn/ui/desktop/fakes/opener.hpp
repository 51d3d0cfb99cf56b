#pragma once
// The opener in memory: every address the program asked to open, in order, and a failure to
// inject.
//
//   desktop.opener().open_fails.next(DesktopError::OpenFailed{"no handler"});
//   EXPECT_EQ(desktop.opener().opened(), std::vector<std::string>{"https://example.com"});

#include <string>
#include <string_view>
#include <vector>

#include "tovarn/ui/desktop/fakes/failure.hpp"
#include "tovarn/ui/desktop/opener.hpp"

namespace tovarn::ui::desktop::fakes {

class FakeOpener final : public Opener {
 public:
  Result<void> open_uri(std::string_view uri) override {
    if (auto e = open_fails.take()) return std::unexpected(std::move(*e));
    opened_.emplace_back(uri);
    return {};
  }
  // The addresses opened (a failed one is not among them).
  [[nodiscard]] const std::vector<std::string>& opened() const { return opened_; }
  Failure<DesktopError> open_fails;

 private:
  std::vector<std::string> opened_;
};

}  // namespace tovarn::ui::desktop::fakes
