#pragma once
// One frame of the main vault window: the input the toolkit gathered since the last frame is
// routed to the dialogs, the commands, the stateful widgets of the active vault's page and, last,
// through the widgets' bindings to `app::handle_action`; then the periodic work runs for every
// vault. The main view (built right after) binds again what it draws.
//
//   void update(ui::WindowContext& w, std::span<const ui::Event> events) override {
//     if (pass_update(app, w.loop, w.state, events)) w.redraw();
//   }
//   void view(ui::WindowContext& w, ui::Builder& b) override {
//     pass_main_view(app, w.window, b);   // prunes the bindings first, then binds anew
//   }
//
// Main thread only.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/base/secret.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/pass_action.hpp"
#include "tovarn/ui/action_map.hpp"
#include "tovarn/ui/actions.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/kit/menus.hpp"
#include "tovarn/ui/window_state.hpp"
#include "tovarn/vault/record.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::pass {

// Applies one frame of the main window's input, in the order the window relies on (see above);
// true when anything changed. While the main window is closed the tick calls it with the stashed
// window state and no events, so the periodic work goes on.
bool pass_update(PassApp& app, ui::Context& ctx, ui::WindowState& window,
                 std::span<const ui::Event> events);

namespace app {

// Carries out one bound action on the active vault.
void handle_action(PassApp& app, ui::Context& ctx, ui::WindowState& window,
                   const PassAction& action);

// Drops the bindings of widgets that no longer exist; first thing of every build.
void prune_widget_state(PassApp& app, const ui::WindowState& state);
// Binds a widget of the main window; binding a kind again replaces that kind only.
void widget_events_entry(PassApp& app, ui::WidgetId id, ui::Binding<PassAction> binding);
// The frame's events through the bindings, in event order.
[[nodiscard]] std::vector<PassAction> route_ui_events(const PassApp& app,
                                                      const ui::WindowState& state,
                                                      std::span<const ui::Event> events);
// The commands of a frame in the order they run: the shortcuts, the palette's picks, then, while
// the active vault is unlocked, the window menu's entries.
[[nodiscard]] std::vector<PassCommand> collect_commands(std::span<const PassCommand> shortcuts,
                                                        std::span<const ui::PaletteEvent> palette,
                                                        std::span<const std::uint32_t> menu,
                                                        bool unlocked);
// The window's commands that shortcuts invoked this frame, in event order.
[[nodiscard]] std::vector<PassCommand> triggered_actions(const ui::ActionSet& actions,
                                                         std::span<const ui::Event> events);

// The passkeys of a login without the one whose credential id is `credential_id`.
[[nodiscard]] std::vector<vault::Passkey> retain_other_ids(std::vector<vault::Passkey> passkeys,
                                                           const wire::Bytes& credential_id);

// A tag editor's entries as the login keeps them: each normalised, empty ones dropped, the first
// of repeats kept, in the order typed.
[[nodiscard]] std::vector<base::SecretString> normalize_tags(
    std::span<const base::SecretString> entries);

// The generator's length from its number field: halves away from zero, negatives 0.
[[nodiscard]] std::uint32_t generator_length(double value);

}  // namespace app

}  // namespace tovarn::pass
