#include "tovarn/ui/desktop/printing.hpp"

#include <fmt/format.h>

namespace tovarn::ui::desktop {

std::string portal_parent(std::string_view platform, std::uint64_t native_window) {
  // Wayland would need an exported surface handle; without one the dialog has no parent.
  if (platform != "xcb" || native_window == 0) return {};
  return fmt::format("x11:{:x}", native_window);
}

}  // namespace tovarn::ui::desktop
