#!/usr/bin/python3
"""The desktop side of the real-hub run: what a user sees and clicks in the hub's windows, read
over the accessibility bus where Qt shows them, and clicked with xdotool.

    desktop.py a11y RUNTIME          starts the accessibility bus with its socket in RUNTIME
    desktop.py names PID [--roles] [--in WINDOW]
                                     every accessible name in the process's windows (with its
                                     role; only the window of that title), as JSON
    desktop.py click PID WINDOW NAME [ROLE] [--button N]
                                     moves the pointer onto the first showing item of that name
                                     (and role) in the window of that title and clicks it (with
                                     button N: 3 opens a context menu); WINDOW "*" takes any of
                                     the process's windows; fails when there is none
    desktop.py shot WINDOW FILE      the X window's pixels as a PNG

Runs on the private session bus of the run (dbus-run-session) under Xvfb.
"""
import json
import os
import pathlib
import subprocess
import sys

import dbus

ACCESSIBLE = "org.a11y.atspi.Accessible"
COMPONENT = "org.a11y.atspi.Component"
STATE_SHOWING = 25


def start_bus(runtime):
    """A hub that finds the bus and its registry waiting starts without their activation waits."""
    session = dbus.SessionBus()
    session.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus").UpdateActivationEnvironment(
        {"XDG_RUNTIME_DIR": runtime}, dbus_interface="org.freedesktop.DBus")
    bus = a11y_bus()
    bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                   introspect=False).GetChildren(dbus_interface=ACCESSIBLE)
    bus.close()


def a11y_bus():
    address = dbus.SessionBus().get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(
        dbus_interface="org.a11y.Bus")
    return dbus.bus.BusConnection(str(address))


def nodes(bus, pid, window=None):
    """(name, proxy) of every accessible of the process, depth first; with `window`, only those in
    the top-level windows of that title. Two calls a node: the others are asked for when needed."""
    daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    for owner in bus.list_names():
        if not owner.startswith(":"):
            continue
        if daemon.GetConnectionUnixProcessID(owner, dbus_interface="org.freedesktop.DBus") != pid:
            continue
        stack = [(owner, "/org/a11y/atspi/accessible/root", 0)]
        while stack:
            name, path, depth = stack.pop()
            node = bus.get_object(name, path, introspect=False)
            label = str(node.Get(ACCESSIBLE, "Name", dbus_interface=dbus.PROPERTIES_IFACE))
            if depth == 1 and window is not None and label != window:
                continue  # another top-level window
            yield label, node
            stack += [(str(n), str(p), depth + 1)
                      for n, p in reversed(node.GetChildren(dbus_interface=ACCESSIBLE))]


def role_of(node):
    return str(node.GetRoleName(dbus_interface=ACCESSIBLE))


def showing(node):
    low, high = node.GetState(dbus_interface=ACCESSIBLE)
    return bool((int(low) | (int(high) << 32)) & (1 << STATE_SHOWING))


def names(pid, roles=False, window=None):
    bus = a11y_bus()
    try:
        return [[label, role_of(node)] if roles else label for label, node in nodes(bus, pid, window)]
    finally:
        bus.close()


def click(pid, window, name, role=None, button=1):
    bus = a11y_bus()
    try:
        for label, node in nodes(bus, pid, window):
            if label != name or (role and role_of(node) != role) or not showing(node):
                continue
            x, y, width, height = node.GetExtents(dbus.UInt32(0), dbus_interface=COMPONENT)  # screen
            if width <= 0 or height <= 0:
                continue
            # Without --sync, which waits for a motion that never comes when the pointer is there.
            subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2),
                            "click", str(button)], check=True)
            return True
        return False
    finally:
        bus.close()


def shot(window, path):
    """The hub's own tests' screenshot: the window's pixels through Xlib's XGetImage."""
    hub_tests = pathlib.Path(__file__).resolve().parents[2] / "apps/hub/src/main/tests"
    sys.path.insert(0, str(hub_tests))
    os.environ.setdefault("TOVARN_HUB", "tovarn-hub")  # read by the module, not used here
    os.environ["TOVARN_SHOTS"] = str(pathlib.Path(path).parent)
    from test_hub_program import screenshot
    screenshot(window, pathlib.Path(path).name)


def main(argv):
    command, args = argv[0], argv[1:]
    if command == "a11y":
        start_bus(args[0])
    elif command == "names":
        window = args[args.index("--in") + 1] if "--in" in args else None
        print(json.dumps(names(int(args[0]), roles="--roles" in args, window=window)))
    elif command == "click":
        button = 1
        if "--button" in args:
            at = args.index("--button")
            button = int(args[at + 1])
            args = args[:at] + args[at + 2:]
        window = None if args[1] == "*" else args[1]
        if not click(int(args[0]), window, args[2], args[3] if len(args) > 3 else None, button):
            print(f"{args[1]!r} shows nothing named {args[2]!r}", file=sys.stderr)
            return 1
    elif command == "shot":
        shot(args[0], args[1])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
