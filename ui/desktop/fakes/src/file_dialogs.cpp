/*
 * Turns each dialog request into a numbered pending entry, which `choose`, `cancel` or `fail`
 * later settles with one event. All three remove the entry through `answer` before calling the
 * sink, so a sink sees the request as no longer pending.
 */
#include "tovarn/ui/desktop/fakes/file_dialogs.hpp"

#include <algorithm>

#include "tovarn/base/check.hpp"

namespace tovarn::ui::desktop::fakes {

std::uint64_t FakeFileDialogs::open_file(const OpenFileOptions& options) {
  return ask(options);
}

std::uint64_t FakeFileDialogs::save_file(const SaveFileOptions& options) {
  return ask(options);
}

std::uint64_t FakeFileDialogs::choose_folder(const std::string& title) {
  return ask(Folder{title});
}

std::uint64_t FakeFileDialogs::ask(std::variant<OpenFileOptions, SaveFileOptions, Folder> asked) {
  const std::uint64_t id = next_++;
  calls_.push_back({id, std::move(asked)});
  pending_.push_back(id);
  // The id must already be pending here, because `fail` goes through `answer`. The sink gets the
  // failure before the caller has received the id.
  if (auto e = requests_fail.take()) fail(id, std::move(*e));
  return id;
}

void FakeFileDialogs::answer(std::uint64_t request) {
  const auto erased = std::erase(pending_, request);
  // A second answer to the same id erases 0 entries and breaks this precondition.
  base::expects(erased == 1, "a fake file dialog answers only a pending request");
}

void FakeFileDialogs::choose(std::uint64_t request, std::vector<std::string> paths) {
  answer(request);
  sink_(FilesChosen{request, std::move(paths)});
}

void FakeFileDialogs::cancel(std::uint64_t request) {
  answer(request);
  sink_(FileDialogCancelled{request});
}

void FakeFileDialogs::fail(std::uint64_t request, DesktopError error) {
  answer(request);
  sink_(FileDialogFailed{request, std::move(error)});
}

}  // namespace tovarn::ui::desktop::fakes
