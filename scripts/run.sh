#!/usr/bin/env bash
# The demo: installs what is missing, builds the release preset, starts the test server on
# loopback in a temporary folder and walks the command-line client `tovarn` through setting up
# two devices of one user. The server is stopped and the folder removed on exit, also on Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/tovarn-ccache}"

work=$(mktemp -d "${TMPDIR:-/tmp}/tovarn-demo.XXXXXX")
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "==> building tovarn (release preset)"
if ! { cmake --preset release && cmake --build --preset release -j "$(nproc)" --target tovarn; } \
  >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  exit 1
fi
tovarn="$PWD/build/release/bin/tovarn"

# The server reads a pipe that only this script holds open: should the script die without
# cleaning up, the server sees the end of its input and ends too.
mkfifo "$work/keepalive"
server=(/usr/bin/python3 -B tests/peer/tovarn-test-server)
"${server[@]}" --state "$work/server" --listen 127.0.0.1:0 --name demo --exit-on-stdin-eof \
  <"$work/keepalive" >"$work/server.json" 2>"$work/server.log" &
server_pid=$!
exec 3>"$work/keepalive"

for _ in $(seq 100); do
  [[ -s "$work/server.json" && $(wc -l <"$work/server.json") -ge 1 ]] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "the test server did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [[ ! -s "$work/server.json" ]]; then
  echo "the test server did not print its address" >&2
  exit 1
fi
field() { /usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$work/server.json" "$1"; }
address=$(field address)
echo "==> test server \"demo\" listening on $address, key $(field public_key)"

invite=$("${server[@]}" admin --state "$work/server" invite alice:admin)
echo "==> the server's admin made an invite code for the user alice:"
echo "    $invite"

# Each device keeps its profile and data folders under its own home.
on() {
  local device=$1
  shift
  echo
  echo "[$device] \$ tovarn $*"
  HOME="$work/$device" XDG_CONFIG_HOME="$work/$device/config" XDG_DATA_HOME="$work/$device/data" \
    "$tovarn" "$@"
}

on laptop key
on laptop join "$invite" laptop
on laptop whoami
on laptop ping "$address"
on laptop devices
made=$(on laptop invite)
echo "$made"
code=$(grep '^tovarn1-' <<<"$made")
on phone join "$code" phone
on laptop devices
on laptop revoke phone
on laptop devices
echo
echo "==> done; the test server stops and its folder is removed"
