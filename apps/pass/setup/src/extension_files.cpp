/*
 * Fills the table of extension files at compile time by looking each name up in the embedded data.
 */
#include "tovarn/pass/extension_files.hpp"

#include "embedded_extension.hpp"

namespace tovarn::pass {

namespace {

// Being consteval, a name with no match reaches the throw and stops the build, so no lookup can
// fail at run time.
consteval ExtensionFile pick(std::string_view name) {
  for (const auto& file : embedded::kFiles) {
    if (file.name == name) return {file.name, file.bytes};
  }
  // Reached only while compiling: a file is missing from apps/pass/extension/.
  throw "apps/pass/extension/ lacks one of the extension's files";
}

}  // namespace

const std::array<ExtensionFile, 13> EXTENSION_FILES = {
    pick("manifest.json"), pick("background.js"),    pick("common.js"),   pick("content.js"),
    pick("passkey.js"),    pick("passkey-relay.js"), pick("popup.html"),  pick("popup.css"),
    pick("popup.js"),      pick("icon-16.png"),      pick("icon-32.png"), pick("icon-48.png"),
    pick("icon-128.png"),
};

}  // namespace tovarn::pass
