#pragma once
// The browser extension's 13 files, compiled in from apps/pass/extension/ so that the hub and
// tovarn-pass write the same bytes.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tovarn::pass {

struct ExtensionFile {
  std::string_view name;
  std::span<const std::uint8_t> bytes;
};

// In the order they are written: the manifest first, the icons last.
extern const std::array<ExtensionFile, 13> EXTENSION_FILES;

}  // namespace tovarn::pass
