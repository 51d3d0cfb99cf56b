#!/usr/bin/python3
"""tovarn-hub as a user starts it: the command line, one hub per user with the hand-over of a
second start, the stale socket, and the move of the old data layout while tovarn notes runs.

Runs on a private session bus under Xvfb (run.sh); every test has its own XDG folders. TOVARN_HUB
names the program; TOVARN_SHOTS, when set, the folder for the screenshots a person looks at.
"""
import ctypes
import os
import pathlib
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

HUB = os.environ["TOVARN_HUB"]
HERE = pathlib.Path(__file__).resolve().parent
WATCHER = HERE.parents[4] / "ui/desktop/qt/tests/fake_watcher.py"
USAGE = (HERE / "usage.txt").read_text()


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


def listening(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(str(path))
        return True
    except OSError:
        return False
    finally:
        s.close()


def windows(name):
    out = subprocess.run(["xdotool", "search", "--name", name], capture_output=True, text=True)
    return out.stdout.split()


def geometry(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                         capture_output=True, text=True, check=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["WIDTH"]), int(values["HEIGHT"])


def screenshot(window, name):
    """The X window's pixels as a PNG in TOVARN_SHOTS, through Xlib's XGetImage."""
    folder = os.environ.get("TOVARN_SHOTS")
    if not folder:
        return
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XGetImage.restype = ctypes.c_void_p
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetPixel.restype = ctypes.c_ulong
    x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    display = x11.XOpenDisplay(None)
    width, height = geometry(window)
    image = x11.XGetImage(display, int(window), 0, 0, width, height, 0xFFFFFFFF, 2)  # ZPixmap
    rows = []
    for y in range(height):
        row = bytearray(b"\0")
        for x in range(width):
            p = x11.XGetPixel(image, x, y)
            row += bytes(((p >> 16) & 255, (p >> 8) & 255, p & 255))
        rows.append(bytes(row))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))
    pathlib.Path(folder, name).write_bytes(png)


class HubTest(unittest.TestCase):
    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="tovarn-hub-test-"))
        self.env = dict(os.environ)
        for key, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_DATA_HOME", "data"), ("XDG_RUNTIME_DIR", "run")):
            path = self.root / sub
            path.mkdir(mode=0o700)
            self.env[key] = str(path)
        self.profile = self.root / "config/tovarn"
        self.data = self.root / "data/tovarn"
        self.sock = self.root / "run/tovarn/pass.sock"
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, *args, stderr=subprocess.PIPE, env=None):
        p = subprocess.Popen([HUB, *args], env=env or self.env, stdout=subprocess.PIPE,
                             stderr=stderr, text=True)
        self.procs.append(p)
        return p

    def run_hub(self, *args, env=None, timeout=60):
        return subprocess.run([HUB, *args], env=env or self.env, capture_output=True, text=True,
                              timeout=timeout)

    def tray_watcher(self):
        """A desktop with a tray, so that a start in the background opens no window."""
        self.procs.append(subprocess.Popen(["/usr/bin/python3", str(WATCHER)]))
        wait_for(lambda: subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
             "org.kde.StatusNotifierWatcher"], capture_output=True, text=True).stdout
            .startswith("(true"), what="the tray watcher")

    def made_files(self):
        return sorted(str(p.relative_to(self.root)) for p in self.root.rglob("*")
                      if p.relative_to(self.root).parts[0] in ("config", "data", "run")
                      and len(p.relative_to(self.root).parts) > 1)


class CommandLine(HubTest):
    def test_help_prints_the_usage_and_makes_nothing_without_a_display(self):
        env = {k: v for k, v in self.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        for args in (["--help"], ["-h"], ["--pass", "-h", "-x"]):
            out = self.run_hub(*args, env=env)
            self.assertEqual((out.returncode, out.stdout, out.stderr), (0, USAGE, ""), args)
        self.assertEqual(self.made_files(), [])

    def test_bad_arguments_fail_with_their_text(self):
        cases = [
            (["-x"], "error: unexpected argument -x\n\n" + USAGE),
            (["-x", "-h"], "error: unexpected argument -x\n\n" + USAGE),
            (["--config"], "error: --config needs a directory\n"),
            (["--pass", "--data"], "error: --data needs a directory\n"),
        ]
        for args, stderr in cases:
            out = self.run_hub(*args)
            self.assertEqual((out.returncode, out.stdout, out.stderr), (1, "", stderr), args)
        self.assertEqual(self.made_files(), [])

    def test_no_display_is_an_error_text(self):
        env = {k: v for k, v in self.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["QT_QPA_PLATFORM"] = "xcb"
        out = self.run_hub("--background", env=env)
        self.assertEqual(out.returncode, 1, out.stderr)
        self.assertTrue(out.stderr.splitlines()[-1].startswith("error: "), out.stderr)


class OneHub(HubTest):
    def test_a_second_start_hands_over_and_a_stale_socket_is_replaced(self):
        self.tray_watcher()
        first = self.start("--background")
        wait_for(lambda: listening(self.sock), what="the hub's socket")
        self.assertEqual(windows("tovarn pass"), [])

        # How long the hand-over takes is bench_hub_handover's to measure.
        second = self.run_hub("--pass")
        self.assertEqual((second.returncode, second.stderr), (0, ""))
        window = wait_for(lambda: windows("tovarn pass"), what="the vault window")[0]
        screenshot(window, "hub-vault-window.png")

        listeners = [line for line in subprocess.run(["ss", "-xl"], capture_output=True,
                                                     text=True).stdout.splitlines()
                     if str(self.sock) in line]
        self.assertEqual(len(listeners), 1, listeners)
        self.assertEqual(stat.S_IMODE(self.sock.stat().st_mode), 0o600)

        # A second start asking for the tray only changes nothing.
        self.assertEqual(self.run_hub("--pass", "--background").returncode, 0)
        self.assertEqual(first.poll(), None)

        first.kill()
        first.wait()
        self.assertTrue(self.sock.exists())
        self.assertFalse(listening(self.sock))
        third = self.start("--background")
        wait_for(lambda: listening(self.sock), what="the new hub's socket")
        time.sleep(0.5)
        self.assertIsNone(third.poll(), third.stderr.read() if third.poll() is not None else "")

    def test_a_start_nobody_takes_fails(self):
        # Something holds the socket but no hub is on the bus: the start cannot be handed over.
        self.sock.parent.mkdir(mode=0o700)
        holder = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        holder.bind(str(self.sock))
        holder.listen(8)
        try:
            out = self.run_hub("--pass")
        finally:
            holder.close()
        self.assertEqual(out.returncode, 1)
        self.assertEqual(out.stderr,
                         "tovarn-hub: running already, but the running one did not take this start\n")


class HomeWindow(HubTest):
    # Where the page selector's three segments sit in the 720 x 560 window.
    PAGES = {"home": (472, 37), "server": (549, 37), "device": (646, 37)}

    def test_the_home_window_opens_and_shows_its_three_pages(self):
        self.tray_watcher()
        self.start()
        window = wait_for(lambda: windows("tovarn hub"), timeout=60, what="the home window")[0]
        self.assertEqual(geometry(window), (720, 560))
        time.sleep(0.5)
        screenshot(window, "hub-home-home.png")
        for page in ("server", "device", "home"):
            x, y = self.PAGES[page]
            subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click",
                            "1"], check=True)
            time.sleep(0.5)
            screenshot(window, f"hub-home-{page}.png")
        self.assertEqual(windows("tovarn hub"), [window])


class OldLayout(HubTest):
    def setUp(self):
        super().setUp()
        self.profile.mkdir(parents=True, mode=0o700)
        # A key as the programs write it (hex, private): any other stops the start right after
        # the move, and the socket the test waits for would be gone again at once.
        (self.profile / "device.key").write_text(bytes(range(32)).hex() + "\n")
        (self.profile / "device.key").chmod(0o600)
        self.notes = None

    def run_notes(self):
        """A copy of sleep named tovarn-notes, deleted while it runs."""
        exe = self.root / "bin/tovarn-notes"
        exe.parent.mkdir()
        shutil.copy(shutil.which("sleep"), exe)
        self.notes = subprocess.Popen([str(exe), "600"])
        self.procs.append(self.notes)
        wait_for(lambda: os.readlink(f"/proc/{self.notes.pid}/exe") == str(exe))
        exe.unlink()
        self.assertTrue(os.readlink(f"/proc/{self.notes.pid}/exe").endswith(" (deleted)"))

    def test_the_dialog_asks_to_close_notes_and_nothing_moves(self):
        self.tray_watcher()
        self.run_notes()
        hub = self.start("--background")
        window = wait_for(lambda: windows("tovarn hub"), what="the dialog")[0]
        self.assertEqual(geometry(window), (480, 220))
        time.sleep(0.3)
        screenshot(window, "hub-migration-dialog.png")
        self.assertFalse(self.sock.exists())
        self.assertEqual(sorted(p.name for p in self.profile.iterdir()), ["device.key"])
        self.assertFalse((self.data / "servers").exists())

        # Its Close button is tested headless; here the dialog is only looked at.
        hub.kill()

    def test_without_notes_the_files_move_into_a_server(self):
        self.tray_watcher()
        hub = self.start("--background")
        # The socket is taken before the files move.
        wait_for(lambda: (self.profile / "servers").is_dir() and listening(self.sock),
                 what="the moved files")
        servers = list((self.profile / "servers").iterdir())
        self.assertEqual(len(servers), 1)
        name = servers[0].name
        self.assertTrue((servers[0] / "device.key").exists())
        self.assertFalse((self.profile / "device.key").exists())
        hub.send_signal(signal.SIGTERM)
        hub.wait(timeout=60)
        self.assertIn(f"tovarn-hub: moved this device's files into {self.profile}/servers/{name} "
                      f"and {self.data}/servers/{name}\n", hub.stderr.read())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
