#!/bin/sh
# Runs a command on a private X server: with-xvfb.sh WxHxD command...
# Xvfb chooses a free display number itself (-displayfd), so runs started at the same moment
# cannot race for one as `xvfb-run -a` can.
set -eu
screen="$1"
shift
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
server=$!
stop() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 143' INT TERM
# The number is written, with a newline, once the server takes connections.
tries=0
until grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
  if ! kill -0 "$server" 2>/dev/null || [ "$tries" -ge 200 ]; then
    echo "with-xvfb.sh: Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.05
done
DISPLAY=":$(cat "$dir/display")"
export DISPLAY
"$@"
