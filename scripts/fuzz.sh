#!/usr/bin/env bash
# Builds the fuzz preset and runs one fuzz target for a while on a copy of its corpus.
# usage: scripts/fuzz.sh TARGET [SECONDS]    e.g. scripts/fuzz.sh wire_codec 60
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}
seconds=${2:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "fuzz_$target"
exe=$(find build/fuzz -name "fuzz_$target" -type f -executable | head -n 1)
# The corpus folder the target registers (CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/...).
cmakelists=$(grep -rl "NAME $target " --include=CMakeLists.txt lib apps | head -n 1)
rel=$(tr '\n' ' ' < "$cmakelists" | grep -o "NAME $target .*" | grep -o 'CORPUS [^ )]*' | head -n 1 |
      sed 's/CORPUS \${CMAKE_CURRENT_SOURCE_DIR}\///')
corpus="$(dirname "$cmakelists")/$rel"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$corpus"/. "$work"/
"$exe" -max_total_time="$seconds" -max_len=4096 "$work"
