#pragma once
// The settings page's dialogs: the password generator, "Change master password" and "Replace
// vault key", and `modal::save_settings`, which applies every action of the overlay screens.
// Window thread.
//
// The generator's recipe is the window's (one for all servers, never stored). A master-password
// dialog sends its command to the active vault's worker and stays busy until the answer comes;
// while it is busy, or while an import runs, every overlay action is dropped.

#include <cstdint>
#include <span>
#include <vector>

#include "tovarn/base/secret.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/pages.hpp"
#include "tovarn/pass/pass_action.hpp"
#include "tovarn/ui/action_map.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/vault/generate.hpp"

namespace tovarn::pass {

inline constexpr std::string_view kWorkerStoppedText =
    "The background worker stopped; restart tovarn pass.";

// What each kind starts with when the user switches to it.
[[nodiscard]] vault::Recipe starting_recipe(bool words);

struct GeneratorPreview {
  bool error = false;
  base::SecretString text;
};
// One password drawn from the recipe, or why there is none (capitalised; a recipe out of its
// limits gives its reason as a sentence).
[[nodiscard]] GeneratorPreview generator_preview(const vault::Recipe& recipe);
// A new screen for the recipe, its preview already drawn.
[[nodiscard]] GeneratorDialog generator_form(const vault::Recipe& recipe);
// Builds the generator screen; returns its card.
ui::WidgetId generator_view(ui::Builder& b, ui::WidgetId parent, ui::ActionMap<PassAction>& actions,
                            GeneratorDialog& dialog, const vault::Recipe& recipe);

[[nodiscard]] PasswordForm change_password_fields();
// Builds either dialog; returns its card.
ui::WidgetId password_dialog_view(ui::Builder& b, ui::WidgetId parent,
                                  ui::ActionMap<PassAction>& actions, PasswordForm& form,
                                  bool replace);

namespace modal {

// A number field's value as a whole count: rounded half away from zero, negative as 0, at most
// the largest 32-bit count.
[[nodiscard]] std::uint32_t whole_number(double value);

// Applies one overlay action; reports its own failures.
void save_settings(PassApp& app, ui::Context& ctx, ui::WindowState& window,
                   const ModalAction& action);

// The actions of the overlay screen's widgets that the action map does not carry: the
// generator's choices and number field, the settings page's dropdowns, the password fields.
[[nodiscard]] std::vector<PassAction> widget_actions(PassApp& app, const ui::WindowState& window,
                                                     std::span<const ui::Event> events);

}  // namespace modal
}  // namespace tovarn::pass
