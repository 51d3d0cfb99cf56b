/*
 * Keeps the tray icon in `shown_` and the successful `set` and `remove` calls in `calls_`.
 * Choices, clicks and refusals reach the sink only while an icon is shown, and their result tells
 * whether an event went out.
 */
#include "tovarn/ui/desktop/fakes/tray.hpp"

namespace tovarn::ui::desktop::fakes {

Result<void> FakeTray::set(const TrayDescription& tray) {
  if (auto e = set_fails.take()) return std::unexpected(std::move(*e));
  shown_ = tray;
  calls_.push_back(Set{tray});
  return {};
}

void FakeTray::remove() {
  shown_.reset();
  calls_.push_back(Removed{});
}

bool FakeTray::choose(std::string_view item) {
  if (!shown_) return false;
  for (const auto& entry : shown_->menu) {
    const auto* i = std::get_if<TrayItem>(&entry);
    if (!i || i->id != item || !i->enabled) continue;
    sink_(TrayItemChosen{i->id});
    return true;
  }
  return false;
}

bool FakeTray::activate() {
  if (!shown_) return false;
  sink_(TrayActivated{});
  return true;
}

bool FakeTray::refuse(DesktopError error) {
  if (!shown_) return false;
  // The icon is gone before the event goes out, and no `Removed` is recorded.
  shown_.reset();
  sink_(TrayFailed{std::move(error)});
  return true;
}

}  // namespace tovarn::ui::desktop::fakes
