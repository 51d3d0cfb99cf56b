#pragma once
// The settings page's three choices (quick-access keys, "Lock after no input", "Clear copied
// passwords after"), the texts that name durations, the memory-protection section and the page's
// two row layouts. A choice the user is in the middle of (its list open) is never replaced from
// the program. Window thread.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovarn/pass/device.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/vault/settings.hpp"

namespace tovarn::pass {

// The settings page's sections, in the order the page lists them.
enum class SettingsSection : std::uint8_t {
  Locking,
  Security,
  Icons,
  Background,
  QuickAccess,
  Import,
  Browsers,
};
inline constexpr std::size_t kSettingsSections = 7;
// "Locking", "Security", "Icons", "Background", "Quick access", "Import", "Browsers".
[[nodiscard]] std::string_view settings_section_name(SettingsSection section);

inline constexpr std::array<std::string_view, 4> kQuickKeyChoices{
    "Ctrl+Alt+P", "Ctrl+Alt+K", "Ctrl+Alt+Space", "Shift+Super+P"};
inline constexpr std::array<std::uint64_t, 11> kIdleLockChoices{
    60, 120, 300, 600, 900, 1800, 3600, 7200, 14400, 28800, 86400};
inline constexpr std::array<std::uint64_t, 8> kClipboardChoices{5, 10, 20, 30, 45, 60, 120, 300};

// A dropdown of durations in seconds, in increasing order.
struct DurationChoice {
  static constexpr float kWidth = 150;
  std::span<const std::uint64_t> table;  // the fixed choices it was made from
  std::vector<std::uint64_t> values;     // the table, and the current value when not in it
  std::vector<std::string> labels;
  std::size_t selected = 0;
  ui::WidgetId dropdown{};  // as last drawn; whether its list is open is the window's to say
};

struct SettingsChoices {
  static constexpr float kKeyWidth = 170;
  std::vector<std::string> keys;
  std::size_t key_selected = 0;
  ui::WidgetId key_dropdown{};
  DurationChoice idle_lock;
  DurationChoice clipboard;
};

// The choices as the page opens, for the vault's settings and the current quick-access keys.
[[nodiscard]] SettingsChoices settings_dropdowns(const vault::Settings& settings,
                                                 std::string_view quick_keys);
// A choice of the table's durations and `current` (added in order when it is not one of them),
// `current` selected.
[[nodiscard]] DurationChoice duration_dropdown(std::span<const std::uint64_t> table,
                                               std::uint64_t current);
// Brings both duration choices in line with settings changed elsewhere, except one whose list
// the user has open; before each frame draws them.
void lock_choices(SettingsChoices& choices, const vault::Settings& settings,
                  const ui::WindowState& window);

// "1 second", "45 seconds", "1 minute", "90 minutes", "2 hours"; other durations as
// `short_duration` writes them.
[[nodiscard]] std::string duration_label(std::uint64_t seconds);
[[nodiscard]] std::vector<std::string> duration_labels(std::span<const std::uint64_t> seconds);

// The memory-protection status found at start: the ptrace scope, or why it could not be read.
using MemoryProtection = std::variant<device::PtraceScope, std::string>;
ui::WidgetId memory_protection_text(ui::Builder& b, ui::WidgetId parent,
                                    const MemoryProtection& status);

namespace settings {
// A title over a muted description; the caller adds its control into the returned row.
ui::WidgetId row(ui::Builder& b, ui::WidgetId parent, std::string_view title,
                 std::string_view description);
// A check box with a muted description under it; returns the check box.
ui::WidgetId checkbox_row(ui::Builder& b, ui::WidgetId parent, bool ticked, bool changeable,
                          std::string_view label, std::string_view description);
}  // namespace settings

}  // namespace tovarn::pass
