#pragma once
// The padlock the tray, the tray menu and quick access draw: closed while no vault is unlocked,
// open otherwise. A 24 × 24 outline in SVG, drawn in the toolkit's tint.

#include <string>

#include "tovarn/ui/icon.hpp"

namespace tovarn::pass {

[[nodiscard]] std::string padlock_svg(bool open);
[[nodiscard]] ui::Icon padlock_icon(bool open);

}  // namespace tovarn::pass
