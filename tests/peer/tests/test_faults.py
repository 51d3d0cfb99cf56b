"""Each fault switch, set through the admin command line while the server runs."""

import os
import time

from tests.helpers import ServerCase, change
from tovarn_peer import channel as ch
from tovarn_peer.client import Closed, ServerError


class FaultTest(ServerCase):
    def setUp(self):
        self.addCleanup(self.peer.admin, "faults")

    def switch(self, *switches):
        self.peer.admin("faults", *switches)

    def test_another_static_key(self):
        self.switch("other-key")
        with self.assertRaises(ch.KeyMismatch) as caught:
            self.root.connect(self.peer.address, pinned=self.peer.public_key)
        self.assertEqual(caught.exception.presented, self.peer.other_key)
        self.switch()
        self.connect(self.root).ping()

    def test_drop_after_n_frames(self):
        # frame 1 is the second handshake message, frame 2 the greeting
        self.switch("drop-after-frames=3")
        c = self.connect(self.root)
        self.assertTrue(c.ping())
        with self.assertRaises(Closed):
            c.ping()
        self.assertEqual(self.log_of("Dropped")[-1]["why"], "after 3 frames")

    def test_drop_inside_a_message_of_several_frames(self):
        _, device = self.new_user()
        self.connect(device).push("notes", [change(body=os.urandom(200000))])
        self.switch("drop-after-frames=3")
        c = self.connect(device)
        with self.assertRaises(ch.Truncated):
            c.pull("notes", 0)

    def test_drop_during_the_handshake(self):
        self.switch("drop-after-frames=0")
        with self.assertRaises(ch.Truncated):
            self.root.connect(self.peer.address)

    def test_drop_before_the_reply_after_carrying_the_request_out(self):
        _, device = self.new_user()
        self.switch("drop-before-reply=push")
        with self.assertRaises(Closed):
            self.connect(device).push("pass", [change(body=b"kept")])
        self.assertEqual(self.log_of("Push")[-1]["reply"], "Dropped")
        self.switch()
        (item,) = self.connect(device).pull("pass", 0)["items"]
        self.assertEqual(item["body"], b"kept")

    def test_refuse_one_kind(self):
        _, device = self.new_user()
        self.switch("refuse=Push")
        c = self.connect(device)
        with self.assertRaisesRegex(ServerError, "fault switch"):
            c.push("pass", [change()])
        self.assertEqual(c.pull("pass", 0)["items"], [])
        self.assertTrue(c.ping())
        self.switch("refuse=Account", "refuse-message=not today")
        with self.assertRaisesRegex(ServerError, "^not today$"):
            c.call({"kind": "Account"}, "Account")
        entry = self.log_of("Account")[-1]
        self.assertEqual((entry["fault"], entry["reply"], entry["error"]),
                         ("refuse", "Error", "not today"))

    def test_delay_answers(self):
        c = self.connect(self.root)
        self.switch("delay-ms=300")
        start = time.monotonic()
        c.ping()
        self.assertGreaterEqual(time.monotonic() - start, 0.3)
        self.switch("delay-ms=300", "delay-kind=Pull")
        start = time.monotonic()
        c.ping()
        self.assertLess(time.monotonic() - start, 0.3)
        start = time.monotonic()
        c.pull("pass", 0)
        self.assertGreaterEqual(time.monotonic() - start, 0.3)

    def test_more_without_advancing(self):
        _, device = self.new_user()
        c = self.connect(device)
        c.push("clips", [change(), change()])
        self.switch("more-without-advance")
        page = c.pull("clips", 1)
        self.assertEqual((page["seq"], page["more"], len(page["items"])), (1, True, 1))
        with self.assertRaisesRegex(AssertionError, "kept answering more"):
            c.pull_all("clips", limit=5)

    def test_a_non_empty_handshake_payload(self):
        self.switch("handshake-payload")
        with self.assertRaisesRegex(ch.ProtocolViolation, "unexpected handshake payload"):
            self.root.connect(self.peer.address)
        self.switch("handshake-payload=0102")
        with self.assertRaisesRegex(ch.ProtocolViolation, "unexpected handshake payload"):
            self.root.connect(self.peer.address)

    def test_a_wrong_pong_nonce(self):
        c = self.connect(self.root)
        self.switch("wrong-pong")
        reply = c.request({"kind": "Ping", "nonce": 41})
        self.assertEqual(reply, {"kind": "Pong", "nonce": 42})
        self.assertEqual(self.log_of("Ping")[-1]["fault"], "wrong-pong")

    def test_unknown_switches_are_refused(self):
        with self.assertRaisesRegex(RuntimeError, "unknown fault switch"):
            self.switch("explode")
        with self.assertRaisesRegex(RuntimeError, "unknown request kind"):
            self.switch("refuse=Explode")


class StartupFaultTest(ServerCase):
    faults = ["refuse=SharedKeys", "wrong-pong"]

    def test_switches_given_at_start(self):
        c = self.connect(self.root)
        self.assertFalse(c.ping())
        with self.assertRaises(ServerError):
            c.call({"kind": "SharedKeys"}, "SharedKeys")


if __name__ == "__main__":
    import unittest
    unittest.main()
