"""What the server tests share: a running server, devices joined to it, item changes."""

import os
import unittest

from peer_process import PeerProcess
from tovarn_peer.client import Device


def change(item_id=None, rev=0, body=b"body", deleted=False):
    return {"id": item_id or os.urandom(16), "rev": rev, "deleted": deleted,
            "body": b"" if deleted else body}


class ServerCase(unittest.TestCase):
    """One server for the whole class (or one per test with fresh_server_per_test); each
    test joins devices of its own users."""

    invites = ["root:admin"]
    server_args = []
    faults = []
    fresh_server_per_test = False

    @classmethod
    def start_server(cls):
        cls.peer = PeerProcess(invites=cls.invites, faults=cls.faults, name="test",
                               args=cls.server_args)
        cls.peer.start()
        try:
            cls.root = Device()
            cls.root.redeem(cls.peer.invite, "console")
        except BaseException:
            cls.peer.cleanup()
            raise
        cls.users = 0

    @classmethod
    def stop_server(cls):
        cls.peer.cleanup()

    @classmethod
    def setUpClass(cls):
        if not cls.fresh_server_per_test:
            cls.start_server()

    @classmethod
    def tearDownClass(cls):
        if not cls.fresh_server_per_test:
            cls.stop_server()

    def setUp(self):
        if self.fresh_server_per_test:
            type(self).start_server()
            self.addCleanup(type(self).stop_server)

    def connect(self, device, **kwargs):
        client = device.connect(self.peer.address, pinned=self.peer.public_key, **kwargs)
        self.addCleanup(client.close)
        return client

    def new_user(self, role="member", device_name="laptop"):
        """A new user with one joined device: (name, Device)."""
        type(self).users += 1
        name = f"{self._testMethodName[5:20]}-{type(self).users}"
        code = self.peer.admin("invite", f"{name}:{role}").strip()
        device = Device()
        self.assertEqual(device.redeem(code, device_name), (name, device_name))
        return name, device

    def log_of(self, kind):
        return [entry for entry in self.peer.requests() if entry["kind"] == kind]
