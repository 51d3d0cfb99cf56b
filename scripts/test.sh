#!/usr/bin/env bash
# Installs what is missing, builds the ci preset and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/tovarn-ccache}"
jobs=$(nproc)
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
cd build/ci
# Screenshots are for looking at (scripts/screenshots.sh), not part of the run.
ctest --output-on-failure -j "$jobs" --timeout 600 -LE screenshots
