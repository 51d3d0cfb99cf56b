#include "tovarn/pass/idle.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "tovarn/pass/background.hpp"

namespace tovarn::pass::app {

std::optional<std::string> clear_copied_secret(std::optional<CopiedSecret>& copied,
                                               ui::desktop::Clipboard* clipboard) {
  std::optional<CopiedSecret> taken = std::exchange(copied, std::nullopt);
  if (!taken || clipboard == nullptr) return std::nullopt;
  return background::clear_if_unchanged(*clipboard, taken->text);
}

void clear_clipboard_at_exit(std::optional<CopiedSecret>& copied,
                             ui::desktop::Clipboard* clipboard) {
  if (auto error = clear_copied_secret(copied, clipboard))
    fmt::print(stderr, "tovarn-pass: could not clear the clipboard: {}\n", *error);
}

}  // namespace tovarn::pass::app
