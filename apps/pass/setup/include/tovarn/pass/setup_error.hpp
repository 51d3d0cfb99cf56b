#pragma once
// SetupError: the failures of writing the browser side and the start-at-login entry. Each reads
// as a plain sentence for the user; the file-system ones name what failed and carry the system's
// error (whose kind callers may test) as their cause, so that `text` gives "writing /x: reason".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tovarn/base/error.hpp"

namespace tovarn::pass {

namespace setup_error {
struct HomeNotSet {  // "HOME is not set"
  TOVARN_EQ(HomeNotSet);
};
struct NoConfigBase {  // "neither XDG_CONFIG_HOME nor HOME is set"
  TOVARN_EQ(NoConfigBase);
};
struct NoSelf {  // "could not find tovarn-pass itself"
  std::error_code code;
  TOVARN_EQ(NoSelf);
};
struct NoDirectory {  // "tovarn-pass has no directory"
  TOVARN_EQ(NoDirectory);
};
struct NoProgramPath {  // "could not find this program's path"
  std::error_code code;
  TOVARN_EQ(NoProgramPath);
};
struct BridgeMissing {
  std::filesystem::path bridge;
  TOVARN_EQ(BridgeMissing);
};
// The bridge's path cannot be written into the host manifest, which is JSON.
struct InvalidUtf8 {
  TOVARN_EQ(InvalidUtf8);
};
struct Creating {
  std::filesystem::path folder;
  std::error_code code;
  TOVARN_EQ(Creating);
};
struct Writing {
  std::filesystem::path file;
  std::error_code code;
  TOVARN_EQ(Writing);
};
struct Removing {
  std::filesystem::path file;
  std::error_code code;
  TOVARN_EQ(Removing);
};
}  // namespace setup_error

struct SetupError
    : base::ErrorVariant<setup_error::HomeNotSet, setup_error::NoConfigBase, setup_error::NoSelf,
                         setup_error::NoDirectory, setup_error::NoProgramPath,
                         setup_error::BridgeMissing, setup_error::InvalidUtf8,
                         setup_error::Creating, setup_error::Writing, setup_error::Removing> {
  using ErrorVariant::ErrorVariant;
};

std::string to_string(const SetupError& e);
std::optional<base::Cause> cause(const SetupError& e);

// The whole sentence as the user sees it: the text and the system's error after a colon.
[[nodiscard]] std::string text(const SetupError& e);
// The system call's error, when the failure is one (creating, writing, removing, finding the
// program's own path); an empty code otherwise.
[[nodiscard]] std::error_code code(const SetupError& e);

// A path as text for messages: bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string display(const std::filesystem::path& path);
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

}  // namespace tovarn::pass
