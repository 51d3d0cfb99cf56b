#!/usr/bin/env bash
# Fails, naming them, when tracked C++ files differ from what clang-format 14 makes of them.
# Only Debian 12's clang-format 14 is used: another version formats some constructs otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(command -v clang-format-14 || command -v clang-format || true)
if [[ -z "$tool" ]] || ! "$tool" --version | grep -q "version 14\."; then
  echo "check-format: clang-format 14 is needed (scripts/setup.sh installs it)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files -- '*.cpp' '*.hpp' '*.h')
# One run over every file; clang-format names each file that would change.
mapfile -t bad < <("$tool" --dry-run "${files[@]}" 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if ((${#bad[@]})); then
  printf 'not formatted: %s\n' "${bad[@]}" >&2
  echo "check-format: run: clang-format -i ${bad[*]}" >&2
  exit 1
fi
echo "format ok (${#files[@]} files)"
