/*
 * Builds the choices and text blocks of the settings page. A duration dropdown is made from a
 * fixed table plus the current value, with values and labels in the same order, so that a chosen
 * position can be turned back into seconds. lock_choices later brings the two duration dropdowns
 * in line with the stored settings. The remaining functions draw rows and the memory protection
 * notice, and return widget ids for the caller to build on.
 */
#include "tovarn/pass/settings_choices.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tovarn/pass/texts.hpp"
#include "tovarn/ui/kit/dialog_blocks.hpp"
#include "tovarn/ui/kit/widgets.hpp"

namespace tovarn::pass {
namespace {

std::string count_of(std::uint64_t n, std::string_view unit) {
  return n == 1 ? fmt::format("1 {}", unit) : fmt::format("{} {}s", n, unit);
}

void follow(DurationChoice& choice, std::uint64_t wanted, const ui::WindowState& window) {
  if (choice.values.at(choice.selected) == wanted) return;
  // An open list is left alone, since rebuilding it would move the entries under the user's
  // pointer. The selection still differs then, so a later call with the list closed catches up.
  if (choice.dropdown.valid() && window.list_open(choice.dropdown)) return;
  // The rebuilt choice has no widget id of its own; the drawn one is carried over so that events
  // for it still match.
  ui::WidgetId drawn = choice.dropdown;
  choice = duration_dropdown(choice.table, wanted);
  choice.dropdown = drawn;
}

}  // namespace

SettingsChoices settings_dropdowns(const vault::Settings& settings, std::string_view quick_keys) {
  SettingsChoices c;
  c.keys.assign(kQuickKeyChoices.begin(), kQuickKeyChoices.end());
  auto at = std::ranges::find(c.keys, quick_keys);
  // Keys outside the offered ones are added at the end, so the current setting can always be shown
  // as selected. insert may move the storage, hence the new iterator.
  if (at == c.keys.end()) at = c.keys.insert(c.keys.end(), std::string(quick_keys));
  c.key_selected = static_cast<std::size_t>(at - c.keys.begin());
  c.idle_lock =
      duration_dropdown(kIdleLockChoices, static_cast<std::uint64_t>(settings.idle_lock().count()));
  c.clipboard = duration_dropdown(kClipboardChoices,
                                  static_cast<std::uint64_t>(settings.clipboard_clear().count()));
  return c;
}

// The result keeps a span of the table, which must outlive it, because follow builds from it
// again.
DurationChoice duration_dropdown(std::span<const std::uint64_t> table, std::uint64_t current) {
  DurationChoice c;
  c.table = table;
  c.values.assign(table.begin(), table.end());
  // A table of 60, 300, 900 with a current value of 600 becomes 60, 300, 600, 900 with position 2
  // selected. Sorting happens only on insertion, so the table itself has to be in ascending order.
  if (std::ranges::find(c.values, current) == c.values.end()) {
    c.values.push_back(current);
    std::ranges::sort(c.values);
  }
  c.selected = static_cast<std::size_t>(std::ranges::find(c.values, current) - c.values.begin());
  c.labels = duration_labels(c.values);
  return c;
}

// The quick key choice is not refreshed here, only the two durations.
void lock_choices(SettingsChoices& choices, const vault::Settings& settings,
                  const ui::WindowState& window) {
  follow(choices.idle_lock, static_cast<std::uint64_t>(settings.idle_lock().count()), window);
  follow(choices.clipboard, static_cast<std::uint64_t>(settings.clipboard_clear().count()), window);
}

std::string duration_label(std::uint64_t n) {
  if (n < 60) return count_of(n, "second");
  // Hours come before minutes because a whole number of hours is also a whole number of minutes:
  // 7200 gives "2 hours", 5400 gives "90 minutes", and 90 fits neither and goes to short_duration.
  if (n % 3600 == 0) return count_of(n / 3600, "hour");
  if (n % 60 == 0) return count_of(n / 60, "minute");
  return short_duration(n);
}

// Keeps the order of the input, so label i describes value i.
std::vector<std::string> duration_labels(std::span<const std::uint64_t> seconds) {
  std::vector<std::string> labels;
  labels.reserve(seconds.size());
  for (std::uint64_t s : seconds) labels.push_back(duration_label(s));
  return labels;
}

ui::WidgetId memory_protection_text(ui::Builder& b, ui::WidgetId parent,
                                    const MemoryProtection& status) {
  ui::WidgetId section = b.column(parent, ui::Style{}.spacing(6));
  // The status holds either a scope or the text of the error that kept it from being read, so the
  // std::get in this branch can't fail.
  const auto* scope = std::get_if<device::PtraceScope>(&status);
  if (!scope) {
    ui::banner(b, section, ui::BannerKind::Error, ui::banner_icon(ui::BannerKind::Error),
               fmt::format("Could not find out whether other programs can read tovarn pass's "
                           "memory: {}",
                           std::get<std::string>(status)));
  } else if (scope->is<device::PtraceScope::Restricted>()) {
    settings::row(b, section, "Memory protection",
                  "On: other programs you run cannot read the unlocked vault out of tovarn pass's "
                  "memory, and no crash dump is written.");
  } else if (scope->is<device::PtraceScope::Classic>()) {
    ui::banner(b, section, ui::BannerKind::Warning, ui::banner_icon(ui::BannerKind::Warning),
               "Memory protection is off: any program you run can read the unlocked vault out of "
               "tovarn pass's memory (the kernel's ptrace_scope is 0).");
    ui::hint_text(b, section, "To turn it on, until the next start:");
    b.text(section, "sudo sysctl kernel.yama.ptrace_scope=1", ui::TextStyle{}.monospace());
    ui::hint_text(b, section, "To keep it on, this line in a file in /etc/sysctl.d/:");
    b.text(section, "kernel.yama.ptrace_scope = 1", ui::TextStyle{}.monospace());
  } else {
    ui::banner(b, section, ui::BannerKind::Warning, ui::banner_icon(ui::BannerKind::Warning),
               "Memory protection is off: this kernel has no Yama, so any program you run can "
               "read the unlocked vault out of tovarn pass's memory.");
  }
  return section;
}

namespace settings {

ui::WidgetId row(ui::Builder& b, ui::WidgetId parent, std::string_view title,
                 std::string_view description) {
  ui::WidgetId r = b.row(parent, ui::Style{}.spacing(16).align_items(ui::Align::Center));
  // The text column takes the spare width, which pushes a control added to the returned row to its
  // far end.
  ui::WidgetId texts = b.column(r, ui::Style{}.spacing(2).grow_by(1));
  b.text(texts, title);
  b.text(texts, description, ui::TextStyle{}.sized(12).role(ui::Role::Muted).wrapped());
  return r;
}

// Returns the box rather than the column, so that the caller can bind its toggle.
ui::WidgetId checkbox_row(ui::Builder& b, ui::WidgetId parent, bool ticked, bool changeable,
                          std::string_view label, std::string_view description) {
  ui::WidgetId column = b.column(parent, ui::Style{}.spacing(2));
  ui::WidgetId box = b.check_box(column, label, ticked, {.enabled = changeable});
  ui::Style indent;
  indent.padding.left = 26;
  b.text(b.column(column, indent), description,
         ui::TextStyle{}.sized(12).role(ui::Role::Muted).wrapped());
  return box;
}

}  // namespace settings
}  // namespace tovarn::pass
