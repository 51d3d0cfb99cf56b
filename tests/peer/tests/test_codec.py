"""Byte layouts of messages and invite codes."""

import math
import os
import unittest

from tovarn_peer import invite
from tovarn_peer.codec import DecodeError
from tovarn_peer.messages import HELLO, REQUEST, RESPONSE


class RequestLayoutTest(unittest.TestCase):
    def enc(self, request):
        return REQUEST.encode_message(request)

    def test_small_requests(self):
        self.assertEqual(self.enc({"kind": "Account"}), b"\x03")
        self.assertEqual(self.enc({"kind": "Ping", "nonce": 1}), b"\x00\x01" + b"\x00" * 7)
        self.assertEqual(self.enc({"kind": "Devices", "user": None}), b"\x04\x00")
        self.assertEqual(self.enc({"kind": "Devices", "user": "bob"}),
                         b"\x04\x01\x03\x00\x00\x00bob")

    def test_revoke_writes_the_user_before_the_device(self):
        self.assertEqual(self.enc({"kind": "Revoke", "user": None, "device": "pc"}),
                         b"\x06\x00\x02\x00\x00\x00pc")

    def test_redeem_writes_the_secret_raw(self):
        secret = bytes(range(16))
        self.assertEqual(self.enc({"kind": "Redeem", "secret": secret, "device_name": "x"}),
                         b"\x0e" + secret + b"\x01\x00\x00\x00x")

    def test_push_and_its_changes(self):
        item_id = bytes(range(16))
        body = self.enc({"kind": "Push", "namespace": "pass", "changes": [
            {"id": item_id, "rev": 2, "deleted": False, "body": b"ab"}]})
        self.assertEqual(body, b"\x01\x04\x00\x00\x00pass\x01\x00\x00\x00" + item_id
                         + b"\x02" + b"\x00" * 7 + b"\x00\x02\x00\x00\x00ab")
        self.assertEqual(REQUEST.decode_message(body)["changes"][0]["rev"], 2)

    def test_every_request_kind_round_trips(self):
        key = os.urandom(32)
        copies = [{"user": "a", "padlock": key, "copy": b"c"}]
        samples = [
            {"kind": "Ping", "nonce": 7}, {"kind": "Pull", "namespace": "n", "since": 3},
            {"kind": "Invite", "user": "u"}, {"kind": "Users"},
            {"kind": "AddUser", "name": "u", "role": "admin"},
            {"kind": "RenameUser", "name": "u", "new_name": "v"},
            {"kind": "SetRole", "name": "u", "role": "member"},
            {"kind": "SetDisabled", "name": "u", "disabled": True},
            {"kind": "RemoveUser", "name": "u"},
            {"kind": "Allow", "user": "u", "key": key, "device": "d"},
            {"kind": "PushShared", "namespace": "pass", "changes": []},
            {"kind": "PullShared", "namespace": "pass", "since": 0}, {"kind": "SharedKeys"},
            {"kind": "UserNames"},
            {"kind": "SendToInbox", "user": "u", "id": os.urandom(16), "body": b"x"},
            {"kind": "SetPadlock", "padlock": key}, {"kind": "SharedKeyring"},
            {"kind": "PublishKeyring", "generation": 1, "copies": copies},
            {"kind": "GiveCopies", "generation": 1, "copies": copies}, {"kind": "Padlocks"},
        ]
        for sample in samples:
            with self.subTest(kind=sample["kind"]):
                self.assertEqual(REQUEST.decode_message(self.enc(sample)), sample)
        self.assertEqual(len(REQUEST.variants), 25)
        self.assertEqual(REQUEST.tag_of("Padlocks"), 24)


class ReplyLayoutTest(unittest.TestCase):
    def test_done_and_its_failures(self):
        self.assertEqual(RESPONSE.decode_message(b"\x08"), {"kind": "Done"})
        with self.assertRaisesRegex(DecodeError, "1 trailing bytes"):
            RESPONSE.decode_message(b"\x08\x00")
        with self.assertRaisesRegex(DecodeError, "unknown variant tag 15 for Response"):
            RESPONSE.decode_message(b"\x0f")

    def test_role_byte_two_is_refused(self):
        body = b"\x04" + b"\x01\x00\x00\x00a" + b"\x02" + b"\x00" * 8
        with self.assertRaisesRegex(DecodeError, "unknown variant tag 2 for Role"):
            RESPONSE.decode_message(body)

    def test_conflict_without_an_item(self):
        reply = RESPONSE.decode_message(b"\x02\x01\x00\x00\x00\x01\x00")
        self.assertEqual(reply["results"], [{"kind": "Conflict", "item": None}])
        with self.assertRaisesRegex(DecodeError, "invalid option tag 0x02"):
            RESPONSE.decode_message(b"\x02\x01\x00\x00\x00\x01\x02")

    def test_device_without_last_seen_ends_after_the_tag(self):
        device = {"user": "u", "name": "d", "key": bytes(32), "added": 5, "added_by": "x",
                  "last_seen": None}
        body = RESPONSE.encode_message({"kind": "Devices", "devices": [device]})
        self.assertEqual(body[-1], 0)
        self.assertEqual(RESPONSE.decode_message(body)["devices"], [device])

    def test_greetings(self):
        self.assertEqual(HELLO.encode_message({"kind": "UnknownDevice"}), b"\x01")
        self.assertEqual(HELLO.encode_message({"kind": "Welcome", "who": "a/b"}),
                         b"\x00\x03\x00\x00\x00a/b")


class InviteCodeTest(unittest.TestCase):
    def test_round_trip_and_length(self):
        key, secret = os.urandom(32), os.urandom(16)
        code = invite.make_code("127.0.0.1:7710", key, "", secret)
        self.assertTrue(code.startswith("tovarn1-"))
        self.assertEqual(len(code) - 8, math.ceil(8 * (57 + 14) / 5))
        self.assertEqual(code, code.lower())
        self.assertNotIn("=", code)
        self.assertEqual(invite.parse_code(code.upper()), ("127.0.0.1:7710", key, "", secret))


if __name__ == "__main__":
    unittest.main()
