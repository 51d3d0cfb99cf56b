#pragma once
// Opening an address (a web link, "mailto:...") with the desktop's handler for it.
//
// The real one asks the OpenURI portal, naming the active window (under X11) as the parent of any
// question it asks, and, where the desktop has none, starts `xdg-open` with the address as its
// one argument; no shell ever sees the address.
//
//   if (auto opened = services.opener().open_uri("https://example.com"); !opened)
//     show(base::error_chain(opened.error()));  // "the address could not be opened: ..."

#include <string_view>

#include "tovarn/ui/desktop/error.hpp"

namespace tovarn::ui::desktop {

// Main thread only.
class Opener {
 public:
  virtual ~Opener() = default;
  // Hands the address over and returns; what the handler then does is the desktop's. Fails with
  // OpenFailed when neither the portal nor xdg-open took it.
  virtual Result<void> open_uri(std::string_view uri) = 0;
};

}  // namespace tovarn::ui::desktop
