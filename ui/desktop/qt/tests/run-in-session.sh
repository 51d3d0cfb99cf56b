#!/bin/sh
# Runs a test program on a private session bus under a private X server.
exec dbus-run-session -- "$(dirname "$0")/../../../../tests/support/with-xvfb.sh" 640x480x24 env QT_QPA_PLATFORM=xcb "$@"
