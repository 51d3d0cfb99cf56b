#pragma once
// tovarn-pass: replaces itself with tovarn-hub from its own folder, asking for the vault's window
// (or a start in the tray), or sets up Brave for filling logins and prints what the user does next.

#include <string_view>

namespace tovarn::pass {

inline constexpr std::string_view kLauncherUsage =
    R"(usage: tovarn-pass [--config DIR] [--data DIR] [--background] [--install-browser]

options:
  --config DIR        profile directory (default: $XDG_CONFIG_HOME/tovarn or ~/.config/tovarn;
                      %LOCALAPPDATA%\tovarn\config on Windows)
  --data DIR          where pass.db lives (default: $XDG_DATA_HOME/tovarn or ~/.local/share/tovarn;
                      %LOCALAPPDATA%\tovarn\data on Windows)
  --background        start tovarn in the tray, without a window
  --install-browser   set up filling logins in Brave, then exit

The vault runs in tovarn-hub: tovarn-pass starts it with the vault's window,
or brings that window up in the tovarn-hub that runs already.)";

// The whole program. Returns the exit status, unless it became the hub.
int launcher_main(int argc, char** argv);

}  // namespace tovarn::pass
