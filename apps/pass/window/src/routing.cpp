/*
 * Small helpers for the main page's update: they link widgets to actions, turn events into actions
 * and commands, and clean up values before use. The binding functions share app.widget_actions,
 * where ids must be bound before events can resolve to them; the rest depend only on their
 * arguments.
 */
#include <algorithm>
#include <cmath>

#include "tovarn/pass/update.hpp"

namespace tovarn::pass {

std::string_view settings_section_name(SettingsSection section) {
  switch (section) {
    case SettingsSection::Locking:
      return "Locking";
    case SettingsSection::Security:
      return "Security";
    case SettingsSection::Icons:
      return "Icons";
    case SettingsSection::Background:
      return "Background";
    case SettingsSection::QuickAccess:
      return "Quick access";
    case SettingsSection::Import:
      return "Import";
    case SettingsSection::Browsers:
      return "Browsers";
  }
  // Reached only by a value outside the enum, which is shown as the first section.
  return "Locking";
}

namespace app {

void prune_widget_state(PassApp& app, const ui::WindowState& state) {
  app.widget_actions.prune(state);
}

void widget_events_entry(PassApp& app, ui::WidgetId id, ui::Binding<PassAction> binding) {
  app.widget_actions.bind(id, std::move(binding));
}

std::vector<PassAction> route_ui_events(const PassApp& app, const ui::WindowState& state,
                                        std::span<const ui::Event> events) {
  return app.widget_actions.resolve(state, events);
}

std::vector<PassCommand> triggered_actions(const ui::ActionSet& actions,
                                           std::span<const ui::Event> events) {
  std::vector<PassCommand> out;
  for (std::uint32_t id : actions.triggered(events))
    if (id < kPassCommands) out.push_back(static_cast<PassCommand>(id));
  return out;
}

// Removes every passkey with this credential id and keeps the others in order; an unknown id
// changes nothing.
std::vector<vault::Passkey> retain_other_ids(std::vector<vault::Passkey> passkeys,
                                             const wire::Bytes& credential_id) {
  std::erase_if(passkeys,
                [&](const vault::Passkey& p) { return p.credential_id == credential_id; });
  return passkeys;
}

std::uint32_t generator_length(double value) {
  // Written as a negation so that NaN, which fails every comparison, gives 0 along with zero and
  // negatives.
  if (!(value > 0)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  // Casting a double beyond the target's range is undefined, so large values and infinity are
  // capped first. In range, 2.5 gives 3 and 0.4 gives 0.
  if (rounded >= 4294967295.0) return 4294967295U;
  return static_cast<std::uint32_t>(rounded);
}

std::vector<base::SecretString> normalize_tags(std::span<const base::SecretString> entries) {
  std::vector<base::SecretString> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) {
    auto tag = vault::format::normalize_tag(entry.view());
    if (!tag) continue;
    // Duplicates are compared after normalizing, so two spellings with the same normal form count
    // as one, and the first keeps its place.
    const bool seen = std::ranges::any_of(
        out, [&](const base::SecretString& t) { return t.view() == tag->view(); });
    if (!seen) out.push_back(std::move(*tag));
  }
  return out;
}

}  // namespace app

}  // namespace tovarn::pass
