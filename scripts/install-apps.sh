#!/bin/sh
# Builds the release preset and installs the tovarn programs, their desktop entries and icons
# into a prefix (default ~/.local): ./scripts/install-apps.sh [PREFIX]
# Installed programs keep one path across builds, which start at login and the browser's link
# rely on.
set -eu
cd "$(dirname "$0")/.."
prefix=${1:-"$HOME/.local"}
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)"
cmake --install build/release --prefix "$prefix"
# Let the desktop see the new entries and icons now rather than at the next login.
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q "$prefix/share/applications" 2>/dev/null || true
fi
if command -v gtk-update-icon-cache >/dev/null 2>&1; then
  gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" 2>/dev/null || true
fi
echo "Installed into $prefix; the programs are in $prefix/bin."
