/*
 * Puts together what the window needs before it opens: the tray menu, the saved device settings,
 * the icon folder beside the settings file and the autostart paths.
 */
#include "tovarn/pass/shell.hpp"

#include "tovarn/base/error.hpp"
#include "tovarn/pass/padlock.hpp"

namespace tovarn::pass {

device::Result<WindowShell> window_start(const std::filesystem::path& device_file) {
  WindowShell shell;
  struct Own {
    TrayItemId id;
    const char* label;
    ui::Icon icon;
  };
  const Own own[] = {
      {TrayItemId::Open, "Open tovarn pass", {}},
      {TrayItemId::Lock, "Lock", padlock_icon(false)},
      {TrayItemId::Unlock, "Unlock...", padlock_icon(true)},
      {TrayItemId::Quit, "Quit tovarn", {}},
  };
  for (const Own& item : own)
    shell.tray.actions.add(
        {.id = static_cast<std::uint32_t>(item.id), .label = item.label, .icon = item.icon});
  // An error from reading the settings ends the start and goes to the caller.
  TOVARN_TRY(settings, device::DeviceSettingsFile::read(device_file));
  shell.device = std::move(settings);
  shell.icons = device_file.parent_path() / "pass.icons";
  // A failure here does not stop the start: its text is kept, and the settings page shows it
  // instead of the checkbox.
  if (auto paths = autostart::entry_paths())
    shell.autostart = std::move(*paths);
  else
    shell.autostart = std::unexpected(base::error_chain(paths.error()));
  return shell;
}

}  // namespace tovarn::pass
