"""The program as tests start it: its JSON line, its state across restarts, its address
and how it ends."""

import json
import os
import signal
import subprocess
import tempfile
import time
import unittest

from peer_process import PROGRAM, PYTHON, PeerProcess
from tests.helpers import change
from tovarn_peer import invite as invite_code
from tovarn_peer.client import Device


class StartTest(unittest.TestCase):
    def test_the_json_line(self):
        with PeerProcess(invites=["ann:admin", "ben"], name="home") as peer:
            info = peer.info
            self.assertEqual(info["host"], "127.0.0.1")
            self.assertEqual(info["address"], f"127.0.0.1:{info['port']}")
            self.assertEqual(len(bytes.fromhex(info["public_key"])), 32)
            self.assertEqual(info["name"], "home")
            self.assertEqual([i["user"] for i in info["invites"]], ["ann", "ben"])
            self.assertEqual(info["invite"], info["invites"][0]["code"])
            address, key, name, _ = invite_code.parse_code(info["invite"])
            self.assertEqual((address, key.hex(), name),
                             (info["address"], info["public_key"], "home"))
            device = Device()
            self.assertEqual(device.redeem(info["invites"][1]["code"], "pc"), ("ben", "pc"))
            with device.connect(peer.address, pinned=peer.public_key) as c:
                account = c.call({"kind": "Account"}, "Account")["account"]
                self.assertEqual(account["role"], "member")

    def test_listens_on_127_0_0_1_only(self):
        with tempfile.TemporaryDirectory() as state:
            for listen in ("0.0.0.0:0", "localhost:0", "[::1]:0", "10.0.0.1:7710"):
                with self.subTest(listen=listen):
                    done = subprocess.run([PYTHON, PROGRAM, "--state", state, "--listen", listen],
                                          capture_output=True, text=True, timeout=30)
                    self.assertEqual(done.returncode, 2)
                    self.assertIn("127.0.0.1 only", done.stderr)

    def test_ends_when_its_standard_input_closes(self):
        with tempfile.TemporaryDirectory() as state:
            process = subprocess.Popen([PYTHON, PROGRAM, "--state", state, "--exit-on-stdin-eof"],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            try:
                json.loads(process.stdout.readline())
                process.stdin.close()
                self.assertEqual(process.wait(10), 0)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
                process.stdout.close()

    def test_ends_on_sigterm(self):
        peer = PeerProcess().start()
        try:
            process = peer.process
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(10), 0)
        finally:
            peer.cleanup()


class RestartTest(unittest.TestCase):
    def test_a_killed_server_keeps_users_devices_and_items(self):
        with PeerProcess(invites=["kim:admin"]) as peer:
            key = peer.public_key
            device = Device()
            device.redeem(peer.invite, "desk")
            items = [change(body=os.urandom(100)) for _ in range(3)]
            with device.connect(peer.address, pinned=key) as c:
                c.push("pass", items)
                c.push("pass", [change(items[0]["id"], rev=1, deleted=True)])
                c.push("pass", [change(body=b"shared")], shared=True)
                c.done({"kind": "AddUser", "name": "lee", "role": "member"})
                c.done({"kind": "SetPadlock", "padlock": bytes(range(32))})
            code = peer.admin("invite", "lee").strip()
            Device().redeem(code, "phone")

            peer.restart()
            self.assertEqual(peer.public_key, key)
            with device.connect(peer.address, pinned=key) as c:
                self.assertEqual(c.hello, {"kind": "Welcome", "who": "kim/desk"})
                got, seq = c.pull_all("pass")
                self.assertEqual(seq, 4)
                self.assertEqual([(i["id"], i["deleted"]) for i in got],
                                 [(items[1]["id"], False), (items[2]["id"], False),
                                  (items[0]["id"], True)])
                self.assertEqual(got[0]["body"], items[1]["body"])
                self.assertEqual(c.pull("pass", 0, shared=True)["items"][0]["body"], b"shared")
                self.assertEqual(c.call({"kind": "UserNames"}, "Names")["names"], ["kim", "lee"])
                devices = c.call({"kind": "Devices", "user": "lee"}, "Devices")["devices"]
                self.assertEqual([d["name"] for d in devices], ["phone"])
                info = c.call({"kind": "SharedKeyring"}, "SharedKeyring")["info"]
                self.assertEqual(info["own_padlock"], bytes(range(32)))
                (result,) = c.push("pass", [change(items[1]["id"], rev=1, body=b"v2")])
                self.assertEqual(result, {"kind": "Accepted", "rev": 2, "seq": 5})


if __name__ == "__main__":
    unittest.main()
