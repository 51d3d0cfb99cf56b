"""Padlocks, the shared keyring's generations and copies, and the server's shared keys."""

import os

from tests.helpers import ServerCase
from tovarn_peer.client import ServerError


def copy(user, padlock, generation):
    return {"user": user, "padlock": padlock, "copy": b"copy-%d-" % generation + os.urandom(8)}


class SharedKeyringTest(ServerCase):
    """A fresh server per test: the keyring is one per server."""

    fresh_server_per_test = True

    def member(self, role="member"):
        name, device = self.new_user(role)
        c = self.connect(device)
        padlock = os.urandom(32)
        c.done({"kind": "SetPadlock", "padlock": padlock})
        return name, c, padlock

    def info(self, c):
        return c.call({"kind": "SharedKeyring"}, "SharedKeyring")["info"]

    def publish(self, c, generation, copies):
        c.done({"kind": "PublishKeyring", "generation": generation, "copies": copies})

    def give(self, c, generation, copies):
        return c.call({"kind": "GiveCopies", "generation": generation, "copies": copies},
                      "Count")["count"]

    def test_a_server_without_a_keyring(self):
        c = self.connect(self.root)
        info = self.info(c)
        self.assertEqual(info, {"own_padlock": None, "own_copy": None, "generation": 0,
                                "padlocks": [], "replace_requested": False,
                                "waiting_members": []})

    def test_the_first_generation_and_copies_for_everyone_listed(self):
        alice, a, alice_padlock = self.member()
        bob, b, bob_padlock = self.member()
        info = self.info(a)
        self.assertEqual(info["own_padlock"], alice_padlock)
        self.assertEqual(info["generation"], 0)
        self.assertEqual(info["padlocks"], sorted(
            [{"user": alice, "padlock": alice_padlock}, {"user": bob, "padlock": bob_padlock}],
            key=lambda e: e["user"]))
        copies = [copy(e["user"], e["padlock"], 1) for e in info["padlocks"]]
        self.publish(a, 1, copies)
        info = self.info(a)
        self.assertEqual(info["generation"], 1)
        self.assertEqual(info["own_copy"], (1, [c["copy"] for c in copies
                                                if c["user"] == alice][0]))
        self.assertEqual(info["padlocks"], [])
        # root has no padlock: waiting, with nothing to lock a copy into
        self.assertEqual([(w["user"], w["holds"]) for w in info["waiting_members"]],
                         [("root", 0)])
        self.assertEqual(self.info(b)["own_copy"][0], 1)
        entry = self.log_of("PublishKeyring")[-1]
        self.assertEqual((entry["generation"], entry["copies"], entry["reply"]), (1, 2, "Done"))

    def test_only_the_next_generation_is_published(self):
        alice, a, padlock = self.member()
        with self.assertRaisesRegex(ServerError, "only generation 1 can be published"):
            self.publish(a, 2, [copy(alice, padlock, 2)])
        self.publish(a, 1, [copy(alice, padlock, 1)])
        with self.assertRaisesRegex(ServerError, "only generation 2 can be published"):
            self.publish(a, 1, [copy(alice, padlock, 1)])
        self.publish(a, 2, [copy(alice, padlock, 2)])
        self.assertEqual(self.info(a)["generation"], 2)

    def test_a_published_keyring_holds_the_publishers_copy_and_true_padlocks(self):
        alice, a, padlock = self.member()
        bob, _, bob_padlock = self.member()
        with self.assertRaisesRegex(ServerError, "publishing account"):
            self.publish(a, 1, [copy(bob, bob_padlock, 1)])
        with self.assertRaisesRegex(ServerError, "not locked into the padlock"):
            self.publish(a, 1, [copy(alice, padlock, 1), copy(bob, os.urandom(32), 1)])
        with self.assertRaisesRegex(ServerError, "no user named nobody"):
            self.publish(a, 1, [copy(alice, padlock, 1), copy("nobody", padlock, 1)])
        self.assertEqual(self.info(a)["generation"], 0)

    def test_members_without_a_copy_of_the_generation_are_listed_and_given_copies(self):
        alice, a, alice_padlock = self.member()
        self.publish(a, 1, [copy(alice, alice_padlock, 1)])
        bob, b, bob_padlock = self.member()
        carol, _ = self.new_user()  # no padlock yet: waiting, but nothing to lock into
        info = self.info(a)
        self.assertEqual(info["padlocks"], [{"user": bob, "padlock": bob_padlock}])
        waiting = {w["user"]: w for w in info["waiting_members"]}
        self.assertEqual(set(waiting), {bob, carol, "root"})
        self.assertEqual(waiting[bob]["holds"], 0)
        self.assertIsNone(self.info(b)["own_copy"])
        self.assertEqual(self.give(a, 1, [copy(bob, bob_padlock, 1)]), 1)
        self.assertEqual(self.info(b)["own_copy"][0], 1)
        self.assertEqual(self.info(a)["padlocks"], [])
        # a second copy for the same member is not stored
        self.assertEqual(self.give(a, 1, [copy(bob, bob_padlock, 1)]), 0)
        entry = self.log_of("GiveCopies")[-1]
        self.assertEqual((entry["generation"], entry["copies"], entry["count"]), (1, 1, 0))

    def test_copies_of_an_old_generation_are_not_stored(self):
        alice, a, alice_padlock = self.member()
        self.publish(a, 1, [copy(alice, alice_padlock, 1)])
        bob, b, bob_padlock = self.member()
        self.publish(a, 2, [copy(alice, alice_padlock, 2)])
        self.assertEqual(self.give(a, 1, [copy(bob, bob_padlock, 1)]), 0)
        with self.assertRaisesRegex(ServerError, "generation 3 is not published"):
            self.give(a, 3, [copy(bob, bob_padlock, 3)])
        self.assertEqual(self.give(a, 2, [copy(bob, bob_padlock, 2)]), 1)

    def test_an_older_copy_is_offered_until_a_newer_one_arrives(self):
        alice, a, alice_padlock = self.member()
        bob, b, bob_padlock = self.member()
        self.publish(a, 1, [copy(alice, alice_padlock, 1), copy(bob, bob_padlock, 1)])
        self.publish(a, 2, [copy(alice, alice_padlock, 2)])
        info = self.info(b)
        self.assertEqual((info["generation"], info["own_copy"][0]), (2, 1))
        self.assertEqual(info["padlocks"], [{"user": bob, "padlock": bob_padlock}])
        (waiting,) = [w for w in info["waiting_members"] if w["user"] == bob]
        self.assertEqual(waiting["holds"], 1)

    def test_a_new_padlock_drops_the_copies_locked_into_the_old_one(self):
        alice, a, alice_padlock = self.member()
        self.publish(a, 1, [copy(alice, alice_padlock, 1)])
        a.done({"kind": "SetPadlock", "padlock": alice_padlock})
        self.assertEqual(self.info(a)["own_copy"][0], 1)
        new_padlock = os.urandom(32)
        a.done({"kind": "SetPadlock", "padlock": new_padlock})
        info = self.info(a)
        self.assertEqual((info["own_padlock"], info["own_copy"]), (new_padlock, None))
        self.assertEqual(info["padlocks"], [{"user": alice, "padlock": new_padlock}])

    def test_removing_a_user_asks_for_a_new_key_until_one_is_published(self):
        alice, a, alice_padlock = self.member(role="admin")
        bob, _, bob_padlock = self.member()
        self.publish(a, 1, [copy(alice, alice_padlock, 1), copy(bob, bob_padlock, 1)])
        self.assertFalse(self.info(a)["replace_requested"])
        a.done({"kind": "RemoveUser", "name": bob})
        self.assertTrue(self.info(a)["replace_requested"])
        self.publish(a, 2, [copy(alice, alice_padlock, 2)])
        self.assertFalse(self.info(a)["replace_requested"])
        self.peer.admin("request-replace")
        self.assertTrue(self.info(a)["replace_requested"])

    def test_padlocks_of_every_account(self):
        alice, a, alice_padlock = self.member()
        bob, _, bob_padlock = self.member()
        padlocks = a.call({"kind": "Padlocks"}, "Padlocks")["padlocks"]
        self.assertEqual(padlocks, sorted([{"user": alice, "padlock": alice_padlock},
                                           {"user": bob, "padlock": bob_padlock}],
                                          key=lambda e: e["user"]))

    def test_the_servers_shared_keys_are_generations_from_1(self):
        c = self.connect(self.root)
        keys = c.call({"kind": "SharedKeys"}, "SharedKeys")["keys"]
        self.assertEqual([g for g, _ in keys], [1])
        self.assertEqual(len(keys[0][1]), 32)
        self.assertEqual(self.peer.admin("add-shared-key").strip(), "2")
        again = c.call({"kind": "SharedKeys"}, "SharedKeys")["keys"]
        self.assertEqual([g for g, _ in again], [1, 2])
        self.assertEqual(again[0], keys[0])
        # Emptied, the list stays empty until a generation is added again, which is 1 anew.
        self.assertEqual(self.peer.admin("clear-shared-keys"), "")
        self.assertEqual(c.call({"kind": "SharedKeys"}, "SharedKeys")["keys"], [])
        self.assertEqual(self.peer.admin("add-shared-key").strip(), "1")
        fresh = c.call({"kind": "SharedKeys"}, "SharedKeys")["keys"]
        self.assertEqual([g for g, _ in fresh], [1])
        self.assertNotEqual(fresh[0], keys[0])


if __name__ == "__main__":
    import unittest
    unittest.main()
