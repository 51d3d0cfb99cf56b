#!/usr/bin/python3
"""tovarn-hub on a desktop, against the test server: the quick note's global shortcut with a
locked vault, the notifications of a received note and of a new device, and the tray's menu.

Runs on a private session bus under Xvfb (run.sh). The desktop's other side is xdotool, the fake
StatusNotifierWatcher, python3-dbusmock's notification daemon and the accessibility bus, where
Qt shows the windows' texts. TOVARN_CLI is the command-line program (it joins the devices),
TOVARN_PROFILE_TOOL makes vaults with fast key stretching and sends notes as another user would.
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

import dbus

from test_hub_program import HERE, HubTest, screenshot, wait_for, windows

sys.path.insert(0, str(HERE.parents[4] / "tests/peer"))
from peer_process import PeerProcess  # noqa: E402

CLI = os.environ["TOVARN_CLI"]
TOOL = os.environ["TOVARN_PROFILE_TOOL"]
PASSWORD = "correct horse"


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, capture_output=True)


A11Y_RUNTIME = None


def setUpModule():
    """Starts the accessibility bus and its registry once, with a folder of this run for the bus's
    socket: a hub that finds them waiting starts without the bus's activation time-outs."""
    global A11Y_RUNTIME
    A11Y_RUNTIME = tempfile.mkdtemp(prefix="tovarn-a11y-")
    session = dbus.SessionBus()
    session.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus").UpdateActivationEnvironment(
        {"XDG_RUNTIME_DIR": A11Y_RUNTIME}, dbus_interface="org.freedesktop.DBus")
    address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(
        dbus_interface="org.a11y.Bus")
    bus = dbus.bus.BusConnection(str(address))
    bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                   introspect=False).GetChildren(dbus_interface="org.a11y.atspi.Accessible")
    bus.close()


def tearDownModule():
    shutil.rmtree(A11Y_RUNTIME, ignore_errors=True)


def accessible_names(pid):
    """Every accessible name in the windows of the process, read over the accessibility bus."""
    address = dbus.SessionBus().get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(
        dbus_interface="org.a11y.Bus")
    bus = dbus.bus.BusConnection(str(address))
    try:
        names = []
        for owner in bus.list_names():
            if not owner.startswith(":"):
                continue
            daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
            if daemon.GetConnectionUnixProcessID(owner, dbus_interface="org.freedesktop.DBus") != pid:
                continue
            stack = [(owner, "/org/a11y/atspi/accessible/root")]
            while stack:
                name, path = stack.pop()
                node = bus.get_object(name, path, introspect=False)
                names.append(str(node.Get("org.a11y.atspi.Accessible", "Name",
                                          dbus_interface=dbus.PROPERTIES_IFACE)))
                stack += [(str(n), str(p)) for n, p in
                          node.GetChildren(dbus_interface="org.a11y.atspi.Accessible")]
        return names
    finally:
        bus.close()


class Notifications:
    """python3-dbusmock's notification daemon, and what it was asked to show."""

    def __init__(self, procs):
        procs.append(subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template",
                                       "notification_daemon"], stdout=subprocess.DEVNULL))
        wait_for(lambda: dbus.SessionBus().name_has_owner("org.freedesktop.Notifications"),
                 what="the notification daemon")

    @staticmethod
    def shown():
        mock = dbus.SessionBus().get_object("org.freedesktop.Notifications",
                                            "/org/freedesktop/Notifications")
        calls = mock.GetCalls(dbus_interface="org.freedesktop.DBus.Mock")
        # Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
        return [(str(args[3]), str(args[4])) for _, method, args in calls if method == "Notify"]


class Tray:
    """The hub's tray item as the fake watcher has it, and its menu over dbusmenu."""

    def __init__(self):
        watcher = dbus.SessionBus().get_object("org.kde.StatusNotifierWatcher",
                                               "/StatusNotifierWatcher")
        items = wait_for(lambda: watcher.Stats(dbus_interface="org.kde.StatusNotifierWatcher")[0],
                         what="the tray item")
        self.item = str(items[0])
        item = dbus.SessionBus().get_object(self.item, "/StatusNotifierItem", introspect=False)
        menu = item.Get("org.kde.StatusNotifierItem", "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
        self.menu = dbus.Interface(dbus.SessionBus().get_object(self.item, str(menu), introspect=False),
                                   "com.canonical.dbusmenu")

    def labels(self):
        """The menu's items as (id, label), in order, separators left out."""
        _, layout = self.menu.GetLayout(0, -1, dbus.Array([], signature="s"))
        out = []

        def walk(node):
            ident, props, children = node
            if "label" in props:
                out.append((int(ident), str(props["label"])))
            for child in children:
                walk(child)
        walk(layout)
        return out

    def choose(self, label):
        ident = dict((text, i) for i, text in self.labels())[label]
        self.menu.Event(dbus.Int32(ident), "clicked", dbus.Int32(0, variant_level=1),
                        dbus.UInt32(0))


class HubOnServer(HubTest):
    def setUp(self):
        super().setUp()
        self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        self.server = PeerProcess(invites=["bob", "alice"], name="home").start()
        self.addCleanup(self.server.stop)

    def join(self, user, device, config=None, data=None):
        """One more device of the user, through the command-line program."""
        code = self.server.admin("invite", user).strip()
        where = ["--config", str(config), "--data", str(data)] if config else []
        out = subprocess.run([CLI, *where, "join", code, device], env=self.env,
                             capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)

    def bobs_laptop(self):
        """Bob's device with a vault on the test server; returns its server folder's name."""
        self.join("bob", "laptop")
        folder = [p.name for p in (self.profile / "servers").iterdir()][0]
        out = subprocess.run([TOOL, "vault", str(self.profile), str(self.data), folder, PASSWORD],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr)
        return folder

    def pushes(self, namespace):
        return sum(1 for r in self.server.requests()
                   if r.get("kind") == "Push" and r.get("namespace") == namespace
                   and r.get("reply") != "Error")

    def start_hub(self):
        """The hub in the background beside a tray; what it writes to standard error is kept in
        hub.err and shown when the test fails."""
        self.tray_watcher()
        log = open(self.root / "hub.err", "w")
        self.addCleanup(log.close)
        self.addCleanup(self.show_log)
        self.hub = self.start("--background", stderr=log)
        self.assertIsNone(self.hub.poll())
        return self.hub

    def show_log(self):
        outcome = getattr(self, "_outcome", None)
        if outcome is not None and not outcome.success:
            sys.stderr.write((self.root / "hub.err").read_text())

    def quick_note(self):
        """Presses the quick note's keys until its window shows: the hub grabs them a moment
        after its start."""
        deadline = time.monotonic() + 90
        while True:
            xdotool("key", "ctrl+alt+n")
            try:
                return wait_for(lambda: windows("tovarn: quick note"), timeout=1.0,
                                what="the quick note")[0]
            except AssertionError:
                if time.monotonic() > deadline:
                    raise

    def write_quick_note(self, text):
        """Opens the quick note, types the text and presses Ctrl+Enter: the vault is locked, so the
        window asks for the password."""
        window = self.quick_note()
        xdotool("windowfocus", "--sync", window)
        xdotool("type", "--delay", "20", text)
        xdotool("key", "ctrl+Return")
        wait_for(lambda: "Unlock and save" in accessible_names(self.hub.pid),
                 what="the password field")
        return window

    def unlock_in_quick_note(self, window):
        xdotool("windowfocus", "--sync", window)
        xdotool("type", "--delay", "20", PASSWORD)
        xdotool("key", "Return")
        wait_for(lambda: not windows("tovarn: quick note"), timeout=60,
                 what="the quick note to close")


class QuickNote(HubOnServer):
    def test_a_locked_vault_asks_for_the_password_then_the_note_is_saved_and_sent(self):
        folder = self.bobs_laptop()
        hub = self.start_hub()
        pushes = self.pushes("notes")

        window = self.write_quick_note("Shopping")
        line = "The vault is locked. Unlock it to save the note."
        wait_for(lambda: line in accessible_names(hub.pid), what=line)
        time.sleep(0.3)
        screenshot(window, "hub-quick-note-locked.png")
        self.assertEqual(windows("tovarn: quick note"), [window])

        self.unlock_in_quick_note(window)
        db = self.data / "servers" / folder / "notes.db"
        with sqlite3.connect(db) as store:
            rows = store.execute("SELECT body FROM items WHERE namespace = 'notes'").fetchall()
        self.assertEqual(len(rows), 1)
        self.assertEqual(rows[0][0][0], 0x80)
        wait_for(lambda: self.pushes("notes") == pushes + 1, timeout=30,
                 what="the note's push")
        time.sleep(1)
        self.assertEqual(self.pushes("notes"), pushes + 1)
        self.assertIsNone(hub.poll())


class Told(HubOnServer):
    def test_a_sent_note_and_a_new_device_are_told_of_with_the_servers_label(self):
        home = self.bobs_laptop()
        # A second server, so that the titles say which one; the quick note writes to home.
        other = PeerProcess(invites=["bob"], name="work").start()
        self.addCleanup(other.stop)
        out = subprocess.run([CLI, "join", other.invite, "laptop"], env=self.env,
                             capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.data.mkdir(mode=0o700, parents=True, exist_ok=True)
        settings = self.data / "pass.device"
        settings.write_text(f'{{"quick_note_server": "{home}"}}')
        settings.chmod(0o600)
        alice = self.root / "alice"
        self.join("alice", "laptop", alice / "config", alice / "data")

        notifications = Notifications(self.procs)
        hub = self.start_hub()
        # Bob unlocks through a quick note: the hub then puts his padlock on the server.
        self.unlock_in_quick_note(self.write_quick_note("Unlocked"))
        wait_for(lambda: any(r.get("kind") == "SetPadlock" for r in self.server.requests()),
                 timeout=30, what="bob's padlock")

        out = subprocess.run([TOOL, "send-note", str(alice / "config"), str(alice / "data"), "bob",
                              "Plan\nmeet at noon"], capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        # The sent-notes worker looks again within its round's wait.
        wait_for(lambda: notifications.shown(), timeout=90, what="the note's notification")
        self.assertEqual(notifications.shown(),
                         [("alice sent you a note on home", "“Plan” is in your Inbox in tovarn notes.")])

        phone = self.root / "phone"
        self.join("bob", "phone", phone / "config", phone / "data")
        # The Server page's status refreshes every 30 seconds.
        wait_for(lambda: len(notifications.shown()) == 2, timeout=90, what="the device's notification")
        title, body = notifications.shown()[1]
        self.assertEqual(title, 'New device "phone" on home')
        self.assertEqual(body, "Added by tovarn-admin. tovarn hub's Server page lists your devices.")
        self.assertIsNone(hub.poll())


class TrayMenu(HubOnServer):
    def test_the_hubs_items_show_and_the_pause_relabels(self):
        self.bobs_laptop()
        hub = self.start_hub()
        tray = Tray()
        labels = wait_for(lambda: [t for _, t in tray.labels()], what="the tray's menu")
        for label in ("Open tovarn hub", "Open tovarn notes", "Pause clips for 15 minutes",
                      "Collect copies"):
            self.assertIn(label, labels)
        tray.choose("Pause clips for 15 minutes")
        wait_for(lambda: "Resume clips" in [t for _, t in tray.labels()], what="Resume clips")
        self.assertNotIn("Pause clips for 15 minutes", [t for _, t in tray.labels()])
        tray.choose("Resume clips")
        wait_for(lambda: "Pause clips for 15 minutes" in [t for _, t in tray.labels()],
                 what="the pause item back")
        self.assertIsNone(hub.poll())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
