#!/bin/sh
# Runs a test program on a private session bus under a private X server.
exec dbus-run-session -- xvfb-run -a -s "-screen 0 640x480x24 -nolisten tcp" env QT_QPA_PLATFORM=xcb "$@"
