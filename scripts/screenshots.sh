#!/usr/bin/env bash
# Draws every window the screenshot cases know into build/<preset>/screenshots, for a person to
# look at. The ci preset is the default; give another preset as the argument.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-ci}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/tovarn-ccache}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
cd "build/$preset"
ctest -L screenshots --output-on-failure -j "$(nproc)"
echo "screenshots: $PWD/screenshots"
