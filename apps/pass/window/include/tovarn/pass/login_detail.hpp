#pragma once
// The opened login's pane and what its buttons, the editor's buttons, the save-offer banner and
// the window's copy commands do. The unlocked page builds the pane on its right side; the update
// hands every `OpenAction` it resolved to `open::login_action`.
//
//   if (auto pane = login_detail_view(app, b, right)) ... // nothing opened: the page's help text
//   open::login_action(app, ctx, window, OpenAction::Copy{CopyField::Password});
//
// The pane holds no timers: while it shows a one-time code, every build asks for a frame at the
// next whole second, once per instant. Main thread only.

#include <optional>
#include <string_view>

#include "tovarn/base/secret.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/pass_action.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/window_state.hpp"

namespace tovarn::pass {

// Builds the active vault's opened login under `parent` and returns the pane's root; nothing
// while the vault is not unlocked or no listed login is opened.
std::optional<ui::WidgetId> login_detail_view(PassApp& app, ui::Builder& b, ui::WidgetId parent);

namespace open {

// A one-time code as the pane shows it: two groups, the first the larger ("123 456", "1234 567").
[[nodiscard]] base::SecretString split_code(std::string_view code);

// Carries out one action of the opened login, its editor or the save offers. Outcomes show as
// the window's notices, a confirmation in its dialog slot, or changed state.
void login_action(PassApp& app, ui::Context& ctx, ui::WindowState& window,
                  const OpenAction& action);

}  // namespace open

}  // namespace tovarn::pass
