#!/usr/bin/python3
"""tovarn-notes as a user starts it: the command line, one instance per session, and the window
over a scripted hub that lends the vault's keys and the test server behind it.

Runs on a private session bus under Xvfb (run.sh); every test has its own folders. TOVARN_NOTES
and TOVARN_CLI name the programs; TOVARN_SHOTS, when set, the folder for the screenshot a person
looks at.
"""
import ctypes
import json
import os
import pathlib
import shutil
import sqlite3
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

import nacl.bindings as nb

NOTES = os.environ["TOVARN_NOTES"]
CLI = os.environ["TOVARN_CLI"]
SEED = os.environ.get("TOVARN_NOTES_SEED", "")
HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[4]
sys.path.insert(0, str(ROOT / "tests/peer"))
from peer_process import PeerProcess  # noqa: E402

USAGE = (HERE / "usage.txt").read_text()
HUB = ROOT / "tests/browser/scripted_hub.py"
TOKEN = "ab" * 32
SAMPLE = ROOT / "apps/notes/tests/tools/sample_store.json"
FAKE_PORTAL = ROOT / "ui/desktop/qt/tests/fake_portal.py"
PRIVATE_NOTE = b"tovarn:note-entry:1"


# Limits are generous: sanitised debug builds start slowly on a busy machine, and a wait ends as
# soon as its condition holds.
def wait_for(check, timeout=60.0, what="the condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def windows(name):
    out = subprocess.run(["xdotool", "search", "--name", name], capture_output=True, text=True)
    return out.stdout.split()


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_uint8)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


def grab(window, x=0, y=0, width=None, height=None):
    """A part of the X window (all of it by default) as (width, height, rows of raw 32-bit
    pixels), through Xlib's XGetImage; Xvfb's screen here is 24 bits deep, 32 per pixel."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    if width is None or height is None:
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                             capture_output=True, text=True, check=True).stdout
        values = dict(line.split("=", 1) for line in out.split())
        width = width or int(values["WIDTH"]) - x
        height = height or int(values["HEIGHT"]) - y
    display = x11.XOpenDisplay(None)
    image = x11.XGetImage(display, int(window), x, y, width, height, 0xFFFFFFFF, 2)  # ZPixmap
    img = image.contents
    assert img.bits_per_pixel == 32, img.bits_per_pixel
    data = ctypes.string_at(img.data, img.bytes_per_line * height)
    rows = [data[r * img.bytes_per_line:r * img.bytes_per_line + 4 * width]
            for r in range(height)]
    x11.XDestroyImage(image)
    x11.XCloseDisplay(display)
    return width, height, rows


def pixels(window):
    """The X window's pixels as rows of (r, g, b)."""
    _, _, rows = grab(window)
    return [[(line[i + 2], line[i + 1], line[i]) for i in range(0, len(line), 4)]
            for line in rows]


def pixel(window, x, y):
    """One pixel of the window as (r, g, b)."""
    line = grab(window, x, y, 1, 1)[2][0]
    return (line[2], line[1], line[0])


def save_png(rows, path):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)
    head = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 2, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) +
                     chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def screen_pixels(window):
    """The screen's pixels where the window lies, popups over it included (the window's own
    image holds none of theirs)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    root = x11.XDefaultRootWindow(display)
    x11.XCloseDisplay(display)
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                         capture_output=True, text=True, check=True).stdout
    at = dict(line.split("=", 1) for line in out.split())
    _, _, rows = grab(str(root), int(at["X"]), int(at["Y"]), int(at["WIDTH"]), int(at["HEIGHT"]))
    return [[(line[i + 2], line[i + 1], line[i]) for i in range(0, len(line), 4)]
            for line in rows]


def shot(window, name):
    """The window as a PNG in TOVARN_SHOTS, when that is set, for a person to look at."""
    folder = os.environ.get("TOVARN_SHOTS")
    if folder:
        subprocess.run(["xdotool", "mousemove", "--window", window, "990", "670"])
        time.sleep(0.5)
        save_png(pixels(window), pathlib.Path(folder) / name)


# Where the note list begins while the folder column (220 px wide) is shown on its left.
LIST_LEFT = 230


def list_rows_drawn(window):
    """Rows of the note list's column (240 px from LIST_LEFT, above the status bar) holding
    anything but the list's background: more notes listed, more such rows."""
    _, _, rows = grab(window, LIST_LEFT, 0, 240, 600)
    background = rows[-1][-4:] * 240
    return sum(1 for row in rows if row != background)


def first_colourful_row(window, left=0):
    """The top row of the window right of `left` holding a coloured pixel (a channel 40 or more
    above another): the first tag chip, as text and the theme's greys have none; none without
    one. The folder column's chosen row has an accent icon, so a window that shows the column
    is looked at from LIST_LEFT."""
    for y, row in enumerate(pixels(window)):
        if any(max(px) - min(px) >= 40 for px in row[left:]):
            return y
    return None


def keyring_hex(key, generation=1):
    """A keyring of one key as the hub lends it: u32 count, then u32 generation and the key."""
    return (struct.pack("<II", 1, generation) + key).hex()


def seal_note(item_id, text, key, generation=1):
    """A note's stored body, sealed for "notes" as the notes program seals one."""
    data = text.encode()
    now = int(time.time() * 1000)
    record = (bytes([3]) + struct.pack("<I", len(data)) + data + struct.pack("<I", 0) +
              b"\0" + struct.pack("<I", 0) + struct.pack("<QQ", now, now))
    plain = struct.pack("<I", len(record)) + record
    plain += bytes(-len(plain) % 256)
    nonce = os.urandom(24)
    ad = PRIVATE_NOTE + item_id + struct.pack("<I", generation)
    sealed = nb.crypto_aead_xchacha20poly1305_ietf_encrypt(plain, ad, nonce, key)
    return (b"\x80" + bytes([1]) + struct.pack("<I", generation) + nonce +
            struct.pack("<I", len(sealed)) + sealed)


def wait_window(process, timeout=60):
    """The program's window, once it shows; a program that ended first fails with its output."""
    def shown():
        if process.poll() is not None:
            out, err = process.communicate()
            raise AssertionError(f"tovarn-notes ended with {process.returncode}: {err}")
        return windows("tovarn notes")
    return wait_for(shown, timeout, "the window")


class Folders:
    """A user's folders: profile, data and runtime, under one temporary folder."""

    def __init__(self, test):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="tovarn-notes-"))
        test.addCleanup(shutil.rmtree, self.root, True)
        self.config = self.root / "config"
        self.data = self.root / "data"
        self.runtime = self.root / "runtime"
        self.runtime.mkdir(mode=0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=str(self.runtime), HOME=str(self.root),
                        XDG_CONFIG_HOME=str(self.root / "xdg-config"),
                        XDG_DATA_HOME=str(self.root / "xdg-data"))

    def args(self):
        return ["--config", str(self.config), "--data", str(self.data)]

    def run(self, *args, timeout=30):
        return subprocess.run([NOTES, *args], capture_output=True, text=True, env=self.env,
                              timeout=timeout)

    def start(self, test):
        process = subprocess.Popen([NOTES, *self.args()], env=self.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)

        def stop():
            if process.poll() is None:
                process.terminate()
                try:
                    process.communicate(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.communicate()
        test.addCleanup(stop)
        return process


class CommandLine(unittest.TestCase):
    def test_help_errors_and_folders(self):
        f = Folders(self)
        done = f.run("--help")
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, USAGE + "\n", ""))
        self.assertEqual(f.run("-h", "--bogus").stdout, USAGE + "\n")

        cases = [
            (["--config"], "error: --config needs a directory\n"),
            (["--config", "a", "--data"], "error: --data needs a directory\n"),
            (["--bogus", "--help"], "error: unexpected argument --bogus\n\n" + USAGE + "\n"),
            (["--config=x"], "error: unexpected argument --config=x\n\n" + USAGE + "\n"),
        ]
        for args, stderr in cases:
            with self.subTest(args=args):
                done = f.run(*args)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (1, "", stderr))
        self.assertFalse((f.root / "xdg-data").exists(), "nothing made before the arguments read")

        # A new data folder is made private before anything is read; no server: no window.
        (f.config / "servers").mkdir(parents=True)
        data = f.root / "new" / "data"
        done = f.run("--config", str(f.config), "--data", str(data))
        self.assertEqual((done.returncode, done.stderr), (1, "error: this device has no server "
                                                             "yet: start tovarn hub and set one "
                                                             "up there\n"))
        self.assertEqual(stat.S_IMODE(data.stat().st_mode), 0o700)
        self.assertEqual(windows("tovarn notes"), [])

        # Without a display the start says so instead of Qt ending the process.
        (f.config / "servers" / "a").mkdir()
        bare = {k: v for k, v in f.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        done = subprocess.run([NOTES, *f.args()], capture_output=True, text=True, env=bare,
                              timeout=30)
        self.assertEqual((done.returncode, done.stderr),
                         (1, "error: no display to show the window on: DISPLAY is not set\n"))

        # The old flat layout wins even when server folders exist.
        (f.config / "device.key").write_bytes(bytes(32))
        done = f.run(*f.args())
        self.assertEqual((done.returncode, done.stderr),
                         (1, "error: this device's files are still in their old place; start "
                             "tovarn hub once to move them\n"))

    def test_a_second_start_hands_over_and_ends(self):
        f = Folders(self)
        (f.config / "servers" / "a").mkdir(parents=True)
        first = f.start(self)
        wait_window(first)
        began = time.monotonic()
        second = f.run(*f.args())
        took = time.monotonic() - began
        self.assertEqual((second.returncode, second.stderr), (0, ""))
        # The debug build has handed over in under 2 s; a loaded machine (ASan, other
        # builds) has taken five. The bound catches a start that waits instead of handing over.
        print(f"the second start took {took:.2f} s", file=sys.stderr)
        self.assertLess(took, 10.0)
        self.assertEqual(len(windows("tovarn notes")), 1)
        self.assertIsNone(first.poll())
        # No hub runs: the window says so and offers to start it.
        shot(windows("tovarn notes")[0], "notes_no_hub.png")


class WithHubAndServer(unittest.TestCase):
    """One device joined to the test server, and a scripted hub that lends its vault's keys."""

    def setUp(self):
        self.f = Folders(self)
        self.peer = PeerProcess(invites=["alice:admin"])
        self.peer.start()
        self.addCleanup(self.peer.cleanup)
        self.addCleanup(self.peer.stop)
        joined = subprocess.run([CLI, *self.f.args(), "join", self.peer.invite, "laptop"],
                                capture_output=True, text=True, env=self.f.env)
        self.assertEqual(joined.returncode, 0, joined.stderr)
        servers = sorted((self.f.config / "servers").iterdir())
        self.assertEqual(len(servers), 1)
        self.server = servers[0].name
        self.server_data = self.f.data / "servers" / self.server
        self.db = self.server_data / "notes.db"

        self.key = os.urandom(32)
        (self.f.data / "notes.pass").write_text(TOKEN + "\n")
        self.vaults = [{"server": self.server, "name": "Test", "generation": 1,
                        "keyring": keyring_hex(self.key)}]
        self.script = self.f.root / "hub.json"
        self.script.write_text(json.dumps({"paired": [TOKEN], "vaults": self.vaults}))
        hub_env = dict(self.f.env)
        self.hub = subprocess.Popen(["/usr/bin/python3", "-B", str(HUB), "--script",
                                     str(self.script),
                                     "--log", str(self.f.root / "hub.jsonl")],
                                    env=hub_env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.hub.stdout.close)
        self.addCleanup(self.hub.wait)
        self.addCleanup(self.hub.terminate)
        self.assertEqual(self.hub.stdout.readline().strip(), "ready")

    def requests(self, kind, namespace="notes"):
        return [r for r in self.peer.requests()
                if r.get("kind") == kind and r.get("namespace") == namespace]

    def rows(self):
        con = sqlite3.connect(f"file:{self.db}?mode=ro", uri=True)
        try:
            return con.execute("SELECT id, body, version FROM items WHERE namespace = 'notes' "
                               "AND deleted = 0").fetchall()
        finally:
            con.close()

    def insert(self, text):
        item_id = os.urandom(16)
        con = sqlite3.connect(self.db, timeout=10)
        with con:
            con.execute("INSERT INTO items (namespace, id, rev, deleted, body, modified, dirty, "
                        "version, device) VALUES ('notes', ?, 0, 0, ?, ?, 0, 1, 'alice/phone')",
                        (item_id, seal_note(item_id, text, self.key), int(time.time() * 1000)))
        con.close()

    def test_typing_is_stored_once_pushed_and_others_notes_show(self):
        program = self.f.start(self)
        window = wait_window(program)[0]
        keys_file = self.server_data / "shared.keys"
        # The keys are applied and the worker's first round reported the server's shared keys.
        wait_for(keys_file.exists, 30, "shared.keys")
        kept_at = keys_file.stat().st_mtime_ns
        pushes = len(self.requests("Push"))
        asked_keys = len(self.requests("SharedKeys", None))

        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        subprocess.run(["xdotool", "key", "ctrl+n"], check=True)
        time.sleep(0.5)
        subprocess.run(["xdotool", "type", "--delay", "40", "Shopping list"], check=True)
        typed_at = time.monotonic()
        self.assertEqual(self.rows(), [], "nothing is stored while typing")
        rows = wait_for(self.rows, 5, "the typed note")
        stored_after = time.monotonic() - typed_at
        self.assertGreater(stored_after, 0.7)
        self.assertLess(stored_after, 2.5)
        self.assertEqual(len(rows), 1)
        self.assertEqual(rows[0][1][0], 0x80)
        time.sleep(2)
        self.assertEqual([(r[0], r[2]) for r in self.rows()], [(rows[0][0], rows[0][2])],
                         "stored once")

        pushed = wait_for(lambda: self.requests("Push")[pushes:], 30, "the next round's push")
        self.assertEqual(pushed[0]["changes"], 1)
        # That round reported the same shared keys: shared.keys was not written again.
        wait_for(lambda: len(self.requests("SharedKeys", None)) > asked_keys, 30,
                 "another report of the shared keys")
        time.sleep(1)
        self.assertEqual(keys_file.stat().st_mtime_ns, kept_at)

        # Another process's note shows within 3.5 s, and nothing here asked for a round.
        before = list_rows_drawn(window)
        logged = len(self.peer.requests())
        self.insert("# From the phone\nMilk, bread")
        began = time.monotonic()
        wait_for(lambda: list_rows_drawn(window) > before, 3.5, "the note in the list")
        shown_after = time.monotonic() - began
        print(f"another process's note listed after {shown_after:.2f} s", file=sys.stderr)
        self.assertLess(shown_after, 3.5)
        self.assertEqual(self.peer.requests()[logged:], [])

        self.insert("# Trip to Ljubljana\nTrain at 9:40")
        self.insert("# Ideas\n- a garden bench")
        time.sleep(3.5)
        shot(window, "notes_window.png")
        self.assertIsNone(program.poll())

    def test_print_goes_to_the_print_portal_from_this_window(self):
        portal = subprocess.Popen(["/usr/bin/python3", "-B", str(FAKE_PORTAL)], env=self.f.env)
        self.addCleanup(portal.wait)
        self.addCleanup(portal.terminate)
        wait_for(lambda: subprocess.run(
            ["gdbus", "introspect", "--session", "--dest", "org.freedesktop.portal.Desktop",
             "--object-path", "/org/freedesktop/portal/desktop"],
            capture_output=True).returncode == 0, 10, "the fake portal")
        program = self.f.start(self)
        window = wait_window(program)[0]
        wait_for(lambda: (self.server_data / "shared.keys").exists(), 30, "the keys")
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        subprocess.run(["xdotool", "key", "ctrl+n"], check=True)
        time.sleep(0.5)
        subprocess.run(["xdotool", "type", "--delay", "40", "Plan"], check=True)
        wait_for(self.rows, 5, "the typed note")
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "ctrl+p"], check=True)

        def portal_said(method):
            out = subprocess.run(
                ["gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop",
                 "--object-path", "/org/freedesktop/portal/desktop",
                 "--method", "org.tovarn.Test." + method], capture_output=True, text=True)
            return out.stdout
        printed = wait_for(lambda: "%PDF" in portal_said("Printed") and portal_said("Printed"),
                           15, "the PDF at the portal")
        self.assertIn("%PDF 600 /memfd:tovarn-print (deleted)", printed)
        # The dialog's parent is this window, by its X11 id.
        self.assertIn("parent=x11:%x title=Plan" % int(window), portal_said("LastOptions"))
        self.assertIsNone(program.poll())

    def test_a_pending_edit_is_stored_before_the_hub_takes_the_keys_back(self):
        # The subscription's answer lends the keys; 15 s later the hub pushes "unpaired" on it.
        later = 15.0
        self.script.write_text(json.dumps({"frames": {"vaults": [
            {"answer": {"type": "vaults", "vaults": self.vaults}},
            {"sleep": later}, {"answer": {"type": "unpaired"}}, {"silence": True}]}}))
        window = wait_window(self.f.start(self))[0]
        log = self.f.root / "hub.jsonl"
        wait_for(lambda: log.exists() and log.read_text().strip(), 30, "the subscription")
        lent_at = json.loads(log.read_text().splitlines()[0])["at"]
        wait_for((self.server_data / "shared.keys").exists, 30, "the keys applied")
        # Asked again after that, the hub no longer knows the token.
        self.script.write_text(json.dumps({}))
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        subprocess.run(["xdotool", "key", "ctrl+n"], check=True)
        subprocess.run(["xdotool", "type", "--delay", "40", "Draft"], check=True)
        wait_for(self.rows, 5, "the first store")
        self.assertEqual(pixel(window, LIST_LEFT + 90, 300), (255, 255, 255), "the note list shows")

        # The last key goes 0.4 s before the hub's word: the edit is still waiting for its store.
        pause = lent_at + later - 0.4 - time.monotonic()
        self.assertGreater(pause, 0, "the start took too long for this timing")
        time.sleep(pause)
        subprocess.run(["xdotool", "type", "--delay", "0", "!"], check=True)
        typed_at = time.monotonic()
        con = sqlite3.connect(f"file:{self.db}?mode=ro", uri=True)

        def stored_edit():
            row = con.execute("SELECT version FROM items WHERE namespace = 'notes'").fetchone()
            return row and row[0] > 1
        wait_for(stored_edit, 5, "the edit stored")
        con.close()
        self.assertLess(time.monotonic() - typed_at, 0.9, "stored when the keys went, not by "
                        "its timer")
        # The notes are closed: the list's white column is gone and the hub's screen is there.
        wait_for(lambda: pixel(window, LIST_LEFT + 90, 300) != (255, 255, 255), 5, "the hub's screen")
        time.sleep(3)
        self.assertNotEqual(pixel(window, LIST_LEFT + 90, 300), (255, 255, 255), "the screen stays")
        shot(window, "notes_not_connected.png")

    def test_a_new_folder_through_its_dialog(self):
        program = self.f.start(self)
        window = wait_window(program)[0]
        wait_for((self.server_data / "shared.keys").exists, 30, "the keys applied")
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        subprocess.run(["xdotool", "key", "ctrl+shift+n"], check=True)
        time.sleep(0.5)
        # The dialog's field has the focus: typing goes into it.
        subprocess.run(["xdotool", "type", "--delay", "40", "  Plans"], check=True)
        time.sleep(0.5)
        shot(window, "notes_new_folder.png")
        self.assertEqual(self.rows(), [])
        subprocess.run(["xdotool", "key", "Return"], check=True)
        rows = wait_for(self.rows, 5, "the new folder")
        self.assertEqual(len(rows), 1)
        self.assertEqual(rows[0][1][0], 0x80)
        self.assertIsNone(program.poll())

    def test_a_seeded_store_shows_its_notes_and_below_900_px_the_breadcrumb(self):
        shared = os.urandom(32)
        self.vaults[0]["shared"] = keyring_hex(shared)
        self.script.write_text(json.dumps({"paired": [TOKEN], "vaults": self.vaults}))
        self.server_data.mkdir(parents=True, exist_ok=True)
        seeded = subprocess.run([SEED, "--db", str(self.db), "--keyring", keyring_hex(self.key),
                                 "--shared", keyring_hex(shared), "--json", str(SAMPLE)],
                                capture_output=True, text=True)
        self.assertEqual(seeded.returncode, 0, seeded.stderr)

        program = self.f.start(self)
        window = wait_window(program)[0]
        wait_for((self.server_data / "shared.keys").exists, 30, "the keys applied")
        chips_at = wait_for(lambda: first_colourful_row(window, LIST_LEFT), 10, "the tag chips")
        time.sleep(1)
        shot(window, "notes_seeded.png")
        # A right click on the row of the folder Work (the fourth folder row) opens its menu at the
        # pointer; Escape closes it.
        subprocess.run(["xdotool", "mousemove", "--window", window, "70", "226", "click", "3"],
                       check=True)
        time.sleep(1)
        if os.environ.get("TOVARN_SHOTS"):
            save_png(screen_pixels(window),
                     pathlib.Path(os.environ["TOVARN_SHOTS"]) / "notes_folder_menu.png")
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        time.sleep(0.5)

        # Below 900 px the breadcrumb and the folders' chip line come above the notes.
        subprocess.run(["xdotool", "windowsize", "--sync", window, "899", "680"], check=True)
        wait_for(lambda: (first_colourful_row(window) or 0) > chips_at + 50, 10,
                 "the breadcrumb and the chip line")
        time.sleep(1)
        shot(window, "notes_seeded_899.png")

        # Back at 1000 px: the first note opened by a click, then the command palette over it.
        subprocess.run(["xdotool", "windowsize", "--sync", window, "1000", "680"], check=True)
        wait_for(lambda: first_colourful_row(window, LIST_LEFT) == chips_at, 10,
                 "the title line again")
        subprocess.run(["xdotool", "mousemove", "--window", window, str(LIST_LEFT + 90), "95",
                        "click", "1"],
                       check=True)
        time.sleep(1)
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        subprocess.run(["xdotool", "key", "ctrl+shift+p"], check=True)
        time.sleep(1)
        shot(window, "notes_seeded_palette.png")
        self.assertIsNone(program.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
