"""Every request kind, sent through the real socket, gets the reply kind it expects."""

import os

from tests.helpers import ServerCase, change
from tovarn_peer.client import Device
from tovarn_peer.messages import EXPECTED_REPLY, REQUEST_KINDS


class EveryRequestTest(ServerCase):
    fresh_server_per_test = True

    def test_each_kind_is_answered_with_its_reply(self):
        c = self.connect(self.root)
        padlock = os.urandom(32)
        invite = c.call({"kind": "Invite", "user": None}, "Invite")
        item = change()
        requests = [
            {"kind": "Ping", "nonce": 0},
            {"kind": "Push", "namespace": "pass", "changes": [item]},
            {"kind": "Pull", "namespace": "pass", "since": 0},
            {"kind": "Account"},
            {"kind": "Devices", "user": None},
            {"kind": "Invite", "user": "root"},
            {"kind": "Users"},
            {"kind": "AddUser", "name": "bea", "role": "member"},
            {"kind": "RenameUser", "name": "bea", "new_name": "bee"},
            {"kind": "SetRole", "name": "bee", "role": "admin"},
            {"kind": "SetDisabled", "name": "bee", "disabled": True},
            {"kind": "Allow", "user": "bee", "key": Device().public, "device": "pc"},
            {"kind": "Revoke", "user": "bee", "device": "pc"},
            {"kind": "RemoveUser", "name": "bee"},
            {"kind": "PushShared", "namespace": "notes", "changes": [change()]},
            {"kind": "PullShared", "namespace": "notes", "since": 0},
            {"kind": "SharedKeys"},
            {"kind": "UserNames"},
            {"kind": "SendToInbox", "user": "root", "id": os.urandom(16), "body": b"n"},
            {"kind": "SetPadlock", "padlock": padlock},
            {"kind": "SharedKeyring"},
            {"kind": "PublishKeyring", "generation": 1,
             "copies": [{"user": "root", "padlock": padlock, "copy": b"c"}]},
            {"kind": "GiveCopies", "generation": 1,
             "copies": [{"user": "root", "padlock": padlock, "copy": b"c"}]},
            {"kind": "Padlocks"},
        ]
        for request in requests:
            with self.subTest(kind=request["kind"]):
                reply = c.request(request)
                self.assertEqual(reply["kind"], EXPECTED_REPLY[request["kind"]], reply)
        newcomer = Device()
        with newcomer.connect(self.peer.address, pinned=self.peer.public_key) as fresh:
            reply = fresh.request({"kind": "Redeem", "secret": invite["secret"],
                                   "device_name": "new"})
            self.assertEqual(reply, {"kind": "Redeemed", "user": "root", "device": "new"})
        sent = {r["kind"] for r in requests} | {"Redeem"}
        self.assertEqual(sent, set(REQUEST_KINDS))
        logged = {e["kind"] for e in self.peer.requests()}
        self.assertTrue(sent <= logged)


if __name__ == "__main__":
    import unittest
    unittest.main()
