#!/usr/bin/python3
"""Two accounts of one test server, each with its own tovarn-notes as its user starts it: alice
shares a folder through her window, bob's window shows it under "Shared on Home" after his sync,
and a note bob edits in it reaches alice.

Each account has its own profile, data and runtime folders, its own scripted hub lending its vault
key and the server's shared keyring (published the way the hub publishes it, by
tovarn-notes-share-keys), and its tovarn-notes in a dbus-run-session of its own: one instance per
bus. Both windows stand side by side on one X server (ctest starts it 2100 px wide); their widgets
are found over each session's accessibility bus (tests/browser/desktop.py) and clicked with
xdotool. TOVARN_SHOTS, when set, is the folder for the screenshot of bob's window.
"""
import ctypes
import json
import os
import pathlib
import signal
import sqlite3
import subprocess
import sys
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from test_notes_program import (CLI, HUB, NOTES, ROOT, SEED, TOKEN, Folders,  # noqa: E402
                                keyring_hex, pixels, save_png, wait_for)
from peer_process import PeerProcess  # noqa: E402

SHARE_KEYS = os.environ["TOVARN_SHARE_KEYS"]
DESKTOP = ROOT / "tests/browser/desktop.py"
WINDOW = "tovarn notes"

# Alice's store: a private folder Plans with two notes, and a note outside it.
STORE = {
    "folders": [{"key": "plans", "name": "Plans"}],
    "notes": [
        {"key": "budget", "folder": "plans", "ago": 60, "text": "# Budget\nRent and the car."},
        {"key": "trip", "folder": "plans", "ago": 120, "text": "# Trip\nNorth by train."},
        {"key": "diary", "ago": 180, "text": "# Diary\nOnly mine."},
    ],
}

# Starts tovarn-notes in the session bus that dbus-run-session made for it, after telling the
# test that bus's address and the program's process id, and starting its accessibility bus.
IN_SESSION = ('printf %s "$DBUS_SESSION_BUS_ADDRESS" > "$1.tmp" && mv "$1.tmp" "$1" && '
              'echo $$ > "$2" && /usr/bin/python3 -B "$3" a11y "$XDG_RUNTIME_DIR" && '
              'shift 3 && exec "$@"')


def root_window():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    root = x11.XDefaultRootWindow(display)
    x11.XCloseDisplay(display)
    return root


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.split()


class Account:
    """One user's device: joined to the server, its hub, its tovarn-notes once started."""

    def __init__(self, test, code, device):
        self.test = test
        self.f = Folders(test)
        joined = subprocess.run([CLI, *self.f.args(), "join", code, device],
                                capture_output=True, text=True, env=self.f.env)
        test.assertEqual(joined.returncode, 0, joined.stderr)
        (server,) = (self.f.config / "servers").iterdir()
        self.server = server.name
        self.server_data = self.f.data / "servers" / self.server
        self.server_data.mkdir(parents=True, exist_ok=True)
        self.db = self.server_data / "notes.db"
        self.key = os.urandom(32)
        (self.f.data / "notes.pass").write_text(TOKEN + "\n")

    def start(self, shared, x):
        """The scripted hub lending the vault key and the shared keyring `shared` (hex), then
        tovarn-notes in a session of its own, its window moved to `x`."""
        script = self.f.root / "hub.json"
        script.write_text(json.dumps({"paired": [TOKEN], "vaults": [
            {"server": self.server, "name": "Home", "generation": 1,
             "keyring": keyring_hex(self.key), "shared": shared}]}))
        hub = subprocess.Popen(["/usr/bin/python3", "-B", str(HUB), "--script", str(script),
                                "--log", str(self.f.root / "hub.jsonl")],
                               env=self.f.env, stdout=subprocess.PIPE, text=True)
        self.test.addCleanup(hub.stdout.close)
        self.test.addCleanup(hub.wait)
        self.test.addCleanup(hub.terminate)
        self.test.assertEqual(hub.stdout.readline().strip(), "ready")

        bus_file, pid_file = self.f.root / "bus", self.f.root / "pid"
        self.log = self.f.root / "notes.log"
        env = dict(self.f.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        # Files, not pipes: the services the session bus starts inherit them and outlive it.
        with open(self.log, "w") as log:
            self.process = subprocess.Popen(
                ["dbus-run-session", "--", "sh", "-c", IN_SESSION, "sh", str(bus_file),
                 str(pid_file), str(DESKTOP), NOTES, *self.f.args()],
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        self.pid = None

        def stop():
            # dbus-run-session ends its bus once the program it runs has ended.
            if self.pid is None and pid_file.exists() and pid_file.read_text().strip():
                self.pid = int(pid_file.read_text())
            if self.pid is not None and self.process.poll() is None:
                try:
                    os.kill(self.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.test.addCleanup(stop)

        def running(what):
            if self.process.poll() is not None:
                raise AssertionError(f"tovarn-notes ended while waiting for {what}: "
                                     f"{self.log.read_text()}")
        wait_for(lambda: running("its bus") or bus_file.exists(), 30, "the session bus")
        self.bus = bus_file.read_text()
        self.pid = int(wait_for(lambda: running("its pid") or
                                (pid_file.exists() and pid_file.read_text().strip()), 30,
                                "the process id"))
        self.window = wait_for(lambda: running("its window") or
                               xdotool("search", "--all", "--pid", str(self.pid), "--name",
                                       f"^{WINDOW}$"),
                               60, "the window")[0]
        subprocess.run(["xdotool", "windowmove", "--sync", self.window, str(x), "0"], check=True)

    # ---- the window, as a user sees and uses it

    def desktop(self, *args):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus)
        return subprocess.run(["/usr/bin/python3", "-B", str(DESKTOP), *args], env=env,
                              capture_output=True, text=True)

    def names(self):
        done = self.desktop("names", str(self.pid))
        return json.loads(done.stdout) if done.returncode == 0 else []

    def shows(self, text):
        """Whether any accessible name in the window holds `text`."""
        return any(text in name for name in self.names())

    def click(self, name, *, button=1, window=WINDOW):
        done = self.desktop("click", str(self.pid), window or "*", name, "--button", str(button))
        self.test.assertEqual(done.returncode, 0, done.stderr)

    def click_at(self, x, y):
        subprocess.run(["xdotool", "mousemove", "--window", self.window, str(x), str(y),
                        "click", "1"], check=True)
        time.sleep(0.3)

    def keys(self, *chords):
        subprocess.run(["xdotool", "windowraise", self.window], check=True)
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=True)
        for chord in chords:
            subprocess.run(["xdotool", "key", chord], check=True)
            time.sleep(0.2)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)

    def sync_now(self):
        """"Sync now", chosen in the command palette."""
        self.keys("ctrl+shift+p")
        self.type("Sync now")
        time.sleep(0.3)
        self.keys("Return")

    def screen_shot(self, name):
        """The left of the screen, where alice's window stands, with popups over it."""
        folder = os.environ.get("TOVARN_SHOTS")
        if folder:
            rows = pixels(str(root_window()))
            save_png([row[:1060] for row in rows], pathlib.Path(folder) / name)

    def shot(self, name):
        folder = os.environ.get("TOVARN_SHOTS")
        if folder:
            subprocess.run(["xdotool", "mousemove", "--window", self.window, "990", "670"])
            time.sleep(0.5)
            save_png(pixels(self.window), pathlib.Path(folder) / name)

    # ---- notes.db, read as the sqlite3 module sees it

    def live(self, namespace):
        con = sqlite3.connect(f"file:{self.db}?mode=ro", uri=True)
        try:
            return {row[0] for row in con.execute(
                "SELECT id FROM items WHERE namespace = ? AND deleted = 0", (namespace,))}
        finally:
            con.close()


class TwoAccounts(unittest.TestCase):
    def test_a_shared_folder_reaches_the_other_account_and_its_edit_comes_back(self):
        began = time.monotonic()
        peer = PeerProcess(invites=["alice:admin", "bob"], name="Home")
        peer.start()
        self.addCleanup(peer.cleanup)
        self.addCleanup(peer.stop)
        codes = [i["code"] for i in peer.info["invites"]]

        def shared_pushes():
            return sum(1 for r in peer.requests() if r.get("kind") == "PushShared")

        alice = Account(self, codes[0], "laptop")
        bob = Account(self, codes[1], "desktop")

        # The server's shared keyring, published by alice's device with a copy for bob's padlock.
        made = subprocess.run([SHARE_KEYS, str(alice.f.config), str(alice.f.data),
                               str(bob.f.config), str(bob.f.data)], capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        shared = made.stdout.strip()

        seeded = subprocess.run([SEED, "--db", str(alice.db), "--keyring", keyring_hex(alice.key),
                                 "--shared", shared], input=json.dumps(STORE),
                                capture_output=True, text=True)
        self.assertEqual(seeded.returncode, 0, seeded.stderr)
        ids = {k: bytes.fromhex(v) for k, v in json.loads(seeded.stdout).items()}
        plans = {ids["plans"], ids["budget"], ids["trip"]}

        alice.start(shared, 0)
        bob.start(shared, 1060)
        wait_for(lambda: alice.shows("Plans") and alice.shows("Budget"), 30, "alice's notes")

        # Alice shares Plans: its context menu, then the question. Qt keeps popup menus out of the
        # accessibility tree, so the entry is reached with the keys: for a private top-level folder
        # with a shared keyring at hand the menu reads "New folder inside", "Rename", "Export as
        # Markdown...", "Share with everyone on Home...", "Delete". The question proves the choice.
        alice.click("Plans", button=3)
        time.sleep(1)
        alice.screen_shot("notes_folder_menu.png")
        for key in ("Down", "Down", "Down", "Down", "Return"):
            subprocess.run(["xdotool", "key", key], check=True)
            time.sleep(0.1)
        question = "Share the folder “Plans” with everyone on Home?"
        wait_for(lambda: alice.shows(question), 10, "the question")
        self.assertTrue(alice.shows("It moves to the shared folders with its 2 notes: everyone on "
                                    "Home can read, change and delete them."))
        alice.shot("notes_share_question.png")
        alice.click("Share")
        wait_for(lambda: plans <= alice.live("notes-shared"), 10, "the folder in notes-shared")
        self.assertEqual(alice.live("notes"), {ids["diary"]})
        wait_for(shared_pushes, 30, "alice's push of the shared folder")

        # Bob's next round brings it: under "Shared on Home" in his sidebar.
        bob.sync_now()
        wait_for(lambda: bob.shows("Shared on Home") and bob.shows("Plans"), 30,
                 "the shared folder in bob's window")
        self.assertEqual(bob.live("notes-shared"), plans)
        time.sleep(1)
        bob.shot("notes_two_accounts_bob.png")

        # Bob edits Budget in it; alice's next round brings the edit into her list.
        bob.click("Plans")
        wait_for(lambda: bob.shows("Budget"), 10, "Plans' notes in bob's list")
        bob.click("Budget")
        time.sleep(1)
        pushes = shared_pushes()
        bob.keys("ctrl+e")  # a note with text opens in Preview
        time.sleep(0.5)
        bob.click_at(800, 300)  # into the editor
        bob.keys("ctrl+End", "Return")
        bob.type("Paid by Bob.")
        wait_for(lambda: shared_pushes() > pushes, 30, "bob's push")
        alice.sync_now()
        wait_for(lambda: alice.shows("Paid by Bob."), 40, "bob's edit in alice's window")
        took = time.monotonic() - began
        print(f"the two-account run took {took:.1f} s", file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
