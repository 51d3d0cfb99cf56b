#!/bin/sh
# Each group on a private session bus under a private X server, as the desktop's own tests run.
exec "$(dirname "$0")/../../../../../ui/desktop/qt/tests/run-in-session.sh" "$@"
