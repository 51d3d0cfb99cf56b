"""Start the test server as a subprocess for a test, and stop it again.

    from peer_process import PeerProcess
    with PeerProcess(invites=["alice:admin"]) as peer:
        peer.address, peer.public_key, peer.invite   # from the server's JSON line
        peer.admin("disable", "alice")               # the admin command line
        peer.requests()                              # the request log, parsed

The state folder is a fresh temporary folder unless one is given (and is removed with
the process when it was made here). The server exits when the test process goes away:
it is started with --exit-on-stdin-eof and its standard input is a pipe held here.
Run as a program, it starts a server, prints the JSON line and waits for a line on
standard input (or its end) before stopping it.
"""

import json
import os
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.join(HERE, "tovarn-test-server")
PYTHON = "/usr/bin/python3"


class PeerProcess:
    def __init__(self, state_dir=None, invites=(), faults=(), name=None, args=(),
                 startup_timeout=20.0):
        self.own_state = state_dir is None
        self.state_dir = state_dir or tempfile.mkdtemp(prefix="tovarn-peer-")
        self.invites = list(invites)
        self.faults = list(faults)
        self.name = name
        self.args = list(args)
        self.startup_timeout = startup_timeout
        self.process = None
        self.info = None

    # life

    def start(self, listen="127.0.0.1:0"):
        command = [PYTHON, PROGRAM, "--state", self.state_dir, "--listen", listen,
                   "--exit-on-stdin-eof"]
        if self.name is not None:
            command += ["--name", self.name]
        for invite in self.invites:
            command += ["--invite", invite]
        for fault in self.faults:
            command += ["--fault", fault]
        command += self.args
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=None)
        line = self._read_line()
        if not line:
            self.stop()
            raise RuntimeError("the test server did not start")
        self.info = json.loads(line)
        return self

    def _read_line(self):
        selector = selectors.DefaultSelector()
        selector.register(self.process.stdout, selectors.EVENT_READ)
        deadline = time.monotonic() + self.startup_timeout
        data = b""
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not selector.select(left):
                break
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                break
            data += chunk
        selector.close()
        return data.decode("utf-8")

    def stop(self, timeout=10.0):
        """Ends the server (SIGTERM, then SIGKILL) and waits for it."""
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._close_pipes()

    def kill(self):
        """Kills the server at once (SIGKILL), as a crash would; the state folder stays."""
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self._close_pipes()

    def _close_pipes(self):
        for pipe in (self.process.stdin, self.process.stdout):
            if pipe is not None:
                pipe.close()
        self.process = None

    def restart(self):
        """Kills the server and starts it again on the same state folder (a new port)."""
        self.kill()
        self.invites = []
        return self.start()

    def cleanup(self):
        self.stop()
        if self.own_state:
            shutil.rmtree(self.state_dir, ignore_errors=True)

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.cleanup()
            raise

    def __exit__(self, *exc):
        self.cleanup()

    # what it said

    @property
    def address(self):
        return self.info["address"]

    @property
    def port(self):
        return self.info["port"]

    @property
    def public_key(self):
        return bytes.fromhex(self.info["public_key"])

    @property
    def other_key(self):
        return bytes.fromhex(self.info["other_key"])

    @property
    def invite(self):
        return self.info.get("invite")

    @property
    def log_path(self):
        return self.info["log"]

    def requests(self):
        """Every line of the request log so far, parsed."""
        with open(self.log_path, encoding="utf-8") as log:
            return [json.loads(line) for line in log if line.strip()]

    def admin(self, *words):
        """Runs an admin command on the state folder; its standard output."""
        done = subprocess.run([PYTHON, PROGRAM, "admin", "--state", self.state_dir, *words],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              check=False, timeout=60)
        if done.returncode != 0:
            raise RuntimeError(done.stderr.strip() or f"admin {words} failed")
        return done.stdout


def main():
    with PeerProcess(invites=sys.argv[1:]) as peer:
        print(json.dumps(peer.info), flush=True)
        sys.stdin.readline()


if __name__ == "__main__":
    main()
