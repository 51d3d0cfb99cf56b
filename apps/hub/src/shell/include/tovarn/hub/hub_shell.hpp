#pragma once
// The loop's app for tovarn-hub: every hook of the loop and every desktop event, handed to the
// hub's functions over one `HubApp`. The desktop's services outlive the state (it clears a copied
// secret through them when it ends), and the Qt application outlives the real services:
//
//   ui::qt::ensure_application(...);
//   auto desktop = ui::desktop::qt::make_services(...);
//   HubApp hub(...);
//   HubShell shell(hub, *desktop);
//   ui::qt::run(options, shell);
//
// Tests run the same shell in the headless loop over the desktop's fakes.

#include <span>

#include "tovarn/hub/hub_app.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/desktop/events.hpp"
#include "tovarn/ui/desktop/services.hpp"

namespace tovarn::hub {

class HubShell final : public ui::App, public ui::desktop::Listener {
 public:
  HubShell(HubApp& hub, ui::desktop::Services& desktop);

  void start(ui::Context& ctx) override;
  void view(ui::WindowContext& w, ui::Builder& b) override;
  void update(ui::WindowContext& w, std::span<const ui::Event> events) override;
  void tick(ui::Context& ctx) override;
  void window_opened(ui::WindowContext& w) override;
  void window_shown(ui::WindowContext& w) override;
  void window_closed(ui::Context& ctx, ui::WindowId id, const ui::Geometry& geometry) override;
  bool close_requested(ui::WindowContext& w) override;
  void desktop_event(ui::Context& ctx, const ui::desktop::Event& event) override;

  [[nodiscard]] HubApp& hub() { return hub_; }

 private:
  HubApp& hub_;
  ui::desktop::Services& desktop_;
};

}  // namespace tovarn::hub
