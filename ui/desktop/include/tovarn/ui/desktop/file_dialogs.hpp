#pragma once
// File dialogs: the desktop portal's file chooser where there is one, else Qt's own dialog.
// Neither blocks the loop: each call answers with a request id at once, and the answer comes
// later as FilesChosen{request, paths}, FileDialogCancelled{request} or
// FileDialogFailed{request, error}.
//
//   import_request_ = dialogs.open_file({.title = "Import", .filters = {{"Markdown", {"md"}}}});
//   ...
//   if (auto* f = std::get_if<FilesChosen>(&event); f && f->request == import_request_) ...
//
// A test uses fakes::FakeFileDialogs.

#include <cstdint>
#include <string>
#include <vector>

namespace tovarn::ui::desktop {

struct FileFilter {
  std::string name{};                     // "Markdown"
  std::vector<std::string> extensions{};  // "md", without the dot
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};
struct OpenFileOptions {
  std::string title{};
  std::vector<FileFilter> filters{};
  bool multiple = false;
  friend bool operator==(const OpenFileOptions&, const OpenFileOptions&) = default;
};
struct SaveFileOptions {
  std::string title{};
  std::string suggested_name{};
  std::vector<FileFilter> filters{};
  friend bool operator==(const SaveFileOptions&, const SaveFileOptions&) = default;
};

// Main thread only. Request ids count from 1.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual std::uint64_t open_file(const OpenFileOptions& options) = 0;
  virtual std::uint64_t save_file(const SaveFileOptions& options) = 0;
  virtual std::uint64_t choose_folder(const std::string& title) = 0;
};

}  // namespace tovarn::ui::desktop
