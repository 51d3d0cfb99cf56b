#!/bin/sh
# A private session bus and a private X server large enough for the 1000 x 680 notes window.
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" env QT_QPA_PLATFORM=xcb "$@"
