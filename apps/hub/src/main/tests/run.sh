#!/bin/sh
# A private session bus and a private X server large enough for the 960 x 640 main window.
exec dbus-run-session -- "$(dirname "$0")/../../../../../tests/support/with-xvfb.sh" 1280x800x24 env QT_QPA_PLATFORM=xcb "$@"
