"""Push and pull: revisions, conflicts, deletions, paging, shared namespaces, inboxes."""

import os

from tests.helpers import ServerCase, change
from tovarn_peer.client import Device, ServerError


class PushPullTest(ServerCase):
    server_args = ["--page-size", "3"]

    def test_a_new_item_is_accepted_with_revision_1_and_comes_back_in_a_pull(self):
        user, device = self.new_user()
        c = self.connect(device)
        item = change(body=b"hello")
        self.assertEqual(c.push("pass", [item]), [{"kind": "Accepted", "rev": 1, "seq": 1}])
        page = c.pull("pass", 0)
        self.assertEqual(page["seq"], 1)
        self.assertFalse(page["more"])
        (got,) = page["items"]
        self.assertEqual((got["id"], got["rev"], got["seq"], got["deleted"], got["body"]),
                         (item["id"], 1, 1, False, b"hello"))
        self.assertEqual(got["device"], f"{user}/laptop")
        self.assertGreater(got["modified"], 0)

    def test_results_come_in_order_one_per_change(self):
        _, device = self.new_user()
        c = self.connect(device)
        a, b = change(), change()
        c.push("notes", [a])
        results = c.push("notes", [change(), change(a["id"], rev=7), b, change(a["id"], rev=1)])
        self.assertEqual([r["kind"] for r in results],
                         ["Accepted", "Conflict", "Accepted", "Accepted"])
        self.assertEqual([r.get("seq") for r in results], [2, None, 3, 4])
        self.assertEqual(results[3]["rev"], 2)
        self.assertEqual(results[1]["item"]["rev"], 1)

    def test_a_change_on_an_old_revision_conflicts_with_the_servers_item(self):
        user, laptop = self.new_user()
        phone = Device()
        code = self.peer.admin("invite", user).strip()
        phone.redeem(code, "phone")
        one, two = self.connect(laptop), self.connect(phone)
        item = change(body=b"v1")
        one.push("pass", [item])
        self.assertEqual(two.push("pass", [change(item["id"], rev=1, body=b"v2")])[0]["rev"], 2)
        (result,) = one.push("pass", [change(item["id"], rev=1, body=b"v2 elsewhere")])
        self.assertEqual(result["kind"], "Conflict")
        server_item = result["item"]
        self.assertEqual((server_item["rev"], server_item["body"], server_item["device"]),
                         (2, b"v2", f"{user}/phone"))

    def test_revision_0_for_an_item_the_server_holds_conflicts(self):
        _, device = self.new_user()
        c = self.connect(device)
        item = change()
        c.push("pass", [item])
        (result,) = c.push("pass", [change(item["id"], rev=0)])
        self.assertEqual(result["kind"], "Conflict")
        self.assertEqual(result["item"]["id"], item["id"])

    def test_a_revision_for_an_item_the_server_never_held_conflicts_without_an_item(self):
        _, device = self.new_user()
        c = self.connect(device)
        self.assertEqual(c.push("pass", [change(rev=4)]), [{"kind": "Conflict", "item": None}])

    def test_a_deletion_stays_as_a_deleted_item_with_a_new_seq(self):
        _, device = self.new_user()
        c = self.connect(device)
        item = change(body=b"secret")
        c.push("clips", [item])
        (result,) = c.push("clips", [change(item["id"], rev=1, deleted=True)])
        self.assertEqual(result, {"kind": "Accepted", "rev": 2, "seq": 2})
        (got,) = c.pull("clips", 0)["items"]
        self.assertEqual((got["deleted"], got["body"], got["seq"], got["rev"]), (True, b"", 2, 2))
        (result,) = c.push("clips", [change(item["id"], rev=1, body=b"edit")])
        self.assertEqual(result["kind"], "Conflict")
        self.assertTrue(result["item"]["deleted"])

    def test_pull_returns_only_items_above_the_cursor(self):
        _, device = self.new_user()
        c = self.connect(device)
        first, second = change(), change()
        c.push("pass", [first, second])
        c.push("pass", [change(first["id"], rev=1, body=b"again")])
        page = c.pull("pass", 1)
        self.assertEqual([i["seq"] for i in page["items"]], [2, 3])
        self.assertEqual([i["id"] for i in page["items"]], [second["id"], first["id"]])
        self.assertEqual(c.pull("pass", 3), {"kind": "Items", "items": [], "seq": 3,
                                             "more": False})
        self.assertEqual(c.pull("pass", 2**64 - 1)["seq"], 2**64 - 1)

    def test_pages_of_three_with_the_last_seq_and_more(self):
        _, device = self.new_user()
        c = self.connect(device)
        c.push("notes", [change() for _ in range(7)])
        pages, since = [], 0
        while True:
            page = c.pull("notes", since)
            pages.append(([i["seq"] for i in page["items"]], page["seq"], page["more"]))
            if not page["more"]:
                break
            since = page["seq"]
        self.assertEqual(pages, [([1, 2, 3], 3, True), ([4, 5, 6], 6, True), ([7], 7, False)])
        self.assertEqual(c.pull("notes", 6)["items"][0]["seq"], 7)

    def test_a_namespace_never_written_pulls_empty(self):
        _, device = self.new_user()
        c = self.connect(device)
        self.assertEqual(c.pull("pass", 0), {"kind": "Items", "items": [], "seq": 0,
                                             "more": False})

    def test_namespaces_are_per_user_and_shared_ones_are_shared(self):
        _, alice = self.new_user()
        _, bob = self.new_user()
        a, b = self.connect(alice), self.connect(bob)
        a.push("pass", [change(body=b"alice's own")])
        self.assertEqual(b.pull("pass", 0)["items"], [])
        _, shared_before = b.pull_all("pass", shared=True)
        (result,) = a.push("pass", [change(body=b"for everyone")], shared=True)
        self.assertEqual(result["kind"], "Accepted")
        page = b.pull("pass", shared_before, shared=True)
        self.assertEqual([i["body"] for i in page["items"]], [b"for everyone"])
        pushes = self.log_of("PushShared")
        self.assertEqual(pushes[-1]["namespace"], "pass")
        self.assertEqual(pushes[-1]["changes"], 1)

    def test_a_malformed_namespace_is_refused(self):
        _, device = self.new_user()
        c = self.connect(device)
        for name in ["", "Pass", "a.b", "x" * 65]:
            with self.subTest(name=name):
                with self.assertRaisesRegex(ServerError, "invalid namespace"):
                    c.push(name, [change()])
                with self.assertRaisesRegex(ServerError, "invalid namespace"):
                    c.pull(name, 0)

    def test_more_than_500_changes_are_refused_whole(self):
        _, device = self.new_user()
        c = self.connect(device)
        with self.assertRaisesRegex(ServerError, "at most 500"):
            c.push("pass", [change(body=b"") for _ in range(501)])
        self.assertEqual(c.pull("pass", 0)["items"], [])

    def test_the_log_counts_changes_and_items(self):
        user, device = self.new_user()
        c = self.connect(device)
        c.push("clips", [change(), change()])
        c.pull("clips", 0)
        push = [e for e in self.log_of("Push") if e["device"] == f"{user}/laptop"][-1]
        self.assertEqual((push["namespace"], push["changes"], push["accepted"], push["conflicts"]),
                         ("clips", 2, 2, 0))
        pull = [e for e in self.log_of("Pull") if e["device"] == f"{user}/laptop"][-1]
        self.assertEqual((pull["namespace"], pull["items"], pull["seq"], pull["more"]),
                         ("clips", 2, 2, False))


class LargeMessageTest(ServerCase):
    def test_a_mebibyte_crosses_in_both_directions_in_several_frames(self):
        _, device = self.new_user()
        c = self.connect(device)
        body = os.urandom(1024 * 1024)
        sent_before = c.channel.frames_sent
        (result,) = c.push("notes", [change(body=body)])
        self.assertEqual(result["kind"], "Accepted")
        self.assertGreaterEqual(c.channel.frames_sent - sent_before, 17)
        received_before = c.channel.frames_received
        (item,) = c.pull("notes", 0)["items"]
        self.assertEqual(item["body"], body)
        self.assertGreaterEqual(c.channel.frames_received - received_before, 17)
        (push,) = self.log_of("Push")
        self.assertEqual(push["bytes"], len(body))


class InboxTest(ServerCase):
    def test_send_to_inbox_fills_the_recipients_inbox(self):
        alice, a = self.new_user()
        bob, b = self.new_user()
        item_id = os.urandom(16)
        self.connect(a).done({"kind": "SendToInbox", "user": bob, "id": item_id,
                              "body": b"sealed note"})
        (got,) = self.connect(b).pull("inbox", 0)["items"]
        self.assertEqual((got["id"], got["body"], got["rev"], got["device"]),
                         (item_id, b"sealed note", 1, f"{alice}/laptop"))
        self.assertEqual(self.connect(a).pull("inbox", 0)["items"], [])
        entry = self.log_of("SendToInbox")[-1]
        self.assertEqual((entry["to"], entry["bytes"], entry["namespace"]), (bob, 11, "inbox"))

    def test_the_recipient_files_and_deletes_what_arrived(self):
        _, a = self.new_user()
        bob, b = self.new_user()
        item_id = os.urandom(16)
        self.connect(a).done({"kind": "SendToInbox", "user": bob, "id": item_id, "body": b"n"})
        c = self.connect(b)
        (result,) = c.push("inbox", [change(item_id, rev=1, deleted=True)])
        self.assertEqual(result["kind"], "Accepted")
        with self.assertRaisesRegex(ServerError, "holds an item"):
            self.connect(a).done({"kind": "SendToInbox", "user": bob, "id": item_id,
                                  "body": b"again"})

    def test_an_unknown_recipient_is_refused(self):
        _, a = self.new_user()
        with self.assertRaisesRegex(ServerError, "no user named nobody"):
            self.connect(a).done({"kind": "SendToInbox", "user": "nobody",
                                  "id": os.urandom(16), "body": b"x"})


if __name__ == "__main__":
    import unittest
    unittest.main()
