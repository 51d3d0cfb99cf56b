#pragma once

#include <string>

#include "tovarn/ui/qt/error.hpp"

namespace tovarn::ui::gallery {

// Renders the gallery in three states (the widgets with notices and a context menu, a dialog
// with a password field, the command palette) side by side into one PNG. Needs a QApplication.
[[nodiscard]] qt::Result<void> render_png(const std::string& path);

}  // namespace tovarn::ui::gallery
