#pragma once
// File dialogs in memory: every request waits for the test to answer it, as the user would.
//
//   ... the program runs: import_ = dialogs.open_file({.title = "Import", ...}) ...
//   ASSERT_EQ(files.pending().size(), 1u);
//   files.choose(files.pending()[0], {"/tmp/a.md"});   // FilesChosen
//   files.cancel(id);                                   // FileDialogCancelled
//   files.fail(id, DesktopError::DialogFailed{});       // FileDialogFailed

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "tovarn/ui/desktop/error.hpp"
#include "tovarn/ui/desktop/events.hpp"
#include "tovarn/ui/desktop/fakes/failure.hpp"
#include "tovarn/ui/desktop/file_dialogs.hpp"

namespace tovarn::ui::desktop::fakes {

class FakeFileDialogs final : public FileDialogs {
 public:
  explicit FakeFileDialogs(Sink sink) : sink_(std::move(sink)) {}

  // ---- the program's side; request ids count from 1
  std::uint64_t open_file(const OpenFileOptions& options) override;
  std::uint64_t save_file(const SaveFileOptions& options) override;
  std::uint64_t choose_folder(const std::string& title) override;

  // ---- what the program asked, in order
  struct Folder {
    std::string title;
    friend bool operator==(const Folder&, const Folder&) = default;
  };
  struct Request {
    std::uint64_t id;
    std::variant<OpenFileOptions, SaveFileOptions, Folder> asked;
    friend bool operator==(const Request&, const Request&) = default;
  };
  [[nodiscard]] const std::vector<Request>& calls() const { return calls_; }
  // The requests not answered yet, oldest first.
  [[nodiscard]] const std::vector<std::uint64_t>& pending() const { return pending_; }

  // ---- how the desktop behaves: a request told to fail is answered at once, FileDialogFailed
  Failure<DesktopError> requests_fail;

  // ---- what the user does with a pending request (answering another is the test's fault)
  void choose(std::uint64_t request, std::vector<std::string> paths);  // FilesChosen
  void cancel(std::uint64_t request);                                  // FileDialogCancelled
  void fail(std::uint64_t request, DesktopError error);                // FileDialogFailed

 private:
  std::uint64_t ask(std::variant<OpenFileOptions, SaveFileOptions, Folder> asked);
  void answer(std::uint64_t request);

  Sink sink_;
  std::uint64_t next_ = 1;
  std::vector<Request> calls_;
  std::vector<std::uint64_t> pending_;
};

}  // namespace tovarn::ui::desktop::fakes
