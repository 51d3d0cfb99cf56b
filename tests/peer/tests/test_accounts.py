"""The greeting, invitations, users and roles, devices, and the admin command line."""

import time

from tests.helpers import ServerCase
from tovarn_peer import channel as ch
from tovarn_peer import invite as invite_code
from tovarn_peer.client import Closed, Device, ServerError


class GreetingTest(ServerCase):
    def test_a_handshake_and_a_ping(self):
        c = self.connect(self.root)
        self.assertEqual(c.hello, {"kind": "Welcome", "who": "root/console"})
        self.assertEqual(c.server_key, self.peer.public_key)
        self.assertTrue(c.ping())
        self.assertTrue(c.ping())
        self.assertEqual(self.log_of("Ping")[-1]["reply"], "Pong")

    def test_another_prologue_fails_the_handshake(self):
        with self.assertRaises(ch.ChannelError):
            self.root.connect(self.peer.address, prologue=b"TOVARN/0")
        deadline = time.monotonic() + 5
        while not self.log_of("Handshake") and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertFalse(self.log_of("Handshake")[-1]["ok"])

    def test_a_pinned_key_that_differs_stops_before_the_third_message(self):
        with self.assertRaises(ch.KeyMismatch):
            self.root.connect(self.peer.address, pinned=bytes(32))

    def test_an_unknown_device_may_only_ping_and_redeem(self):
        c = self.connect(Device())
        self.assertEqual(c.hello, {"kind": "UnknownDevice"})
        self.assertTrue(c.ping())
        with self.assertRaisesRegex(ServerError, "not known to the server"):
            c.call({"kind": "Account"}, "Account")

    def test_a_disabled_users_device_is_greeted_disabled_and_closed(self):
        user, device = self.new_user()
        open_before = self.connect(device)
        self.peer.admin("disable", user)
        c = self.connect(device)
        self.assertEqual(c.hello, {"kind": "Disabled"})
        with self.assertRaises(Closed):
            c.receive()
        with self.assertRaises(Closed):
            open_before.ping()
        self.peer.admin("enable", user)
        self.assertEqual(self.connect(device).hello["kind"], "Welcome")

    def test_a_request_that_does_not_decode_is_answered_with_an_error(self):
        c = self.connect(self.root)
        for body in (b"", b"\x63", b"\x03\x00", b"\x02\x04\x00\x00\x00pa"):
            with self.subTest(body=body):
                c.channel.send(body)
                reply = c.receive()
                self.assertEqual(reply["kind"], "Error")
                self.assertIn("could not decode the request", reply["message"])
        self.assertTrue(c.ping())
        self.assertEqual(self.log_of("Undecodable")[-1]["reply"], "Error")

    def test_the_account(self):
        user, device = self.new_user(role="admin", device_name="desk")
        account = self.connect(device).call({"kind": "Account"}, "Account")["account"]
        self.assertEqual(account, {"user": user, "role": "admin", "device": "desk",
                                   "server_name": "test"})


class InvitationTest(ServerCase):
    def invite(self, client, user=None):
        reply = client.call({"kind": "Invite", "user": user}, "Invite")
        return reply

    def test_an_invitation_admits_one_device_once(self):
        user, laptop = self.new_user()
        reply = self.invite(self.connect(laptop))
        self.assertEqual(reply["name"], "test")
        self.assertGreater(reply["expires"], time.time() * 1000 + 23 * 3600 * 1000)
        code = invite_code.make_code(self.peer.address, self.peer.public_key, reply["name"],
                                     reply["secret"])
        phone = Device()
        self.assertEqual(phone.redeem(code, "phone"), (user, "phone"))
        self.assertEqual(self.connect(phone).hello["who"], f"{user}/phone")
        with self.assertRaisesRegex(ServerError, "used already"):
            Device().redeem(code, "tablet")
        devices = self.connect(laptop).call({"kind": "Devices", "user": None},
                                            "Devices")["devices"]
        self.assertEqual([d["name"] for d in devices], ["laptop", "phone"])
        self.assertEqual(devices[1]["added_by"], f"{user}/laptop")
        self.assertEqual(devices[1]["key"], phone.public)
        self.assertEqual(devices[0]["added_by"], "tovarn-admin")

    def test_an_unknown_secret_and_a_taken_device_name_are_refused(self):
        user, laptop = self.new_user()
        with self.assertRaisesRegex(ServerError, "no such invitation"):
            Device().redeem(invite_code.make_code(self.peer.address, self.peer.public_key, "",
                                                  bytes(16)), "x")
        reply = self.invite(self.connect(laptop))
        code = invite_code.make_code(self.peer.address, self.peer.public_key, "",
                                     reply["secret"])
        with self.assertRaisesRegex(ServerError, "has a device named laptop already"):
            Device().redeem(code, "laptop")
        self.assertEqual(Device().redeem(code, "other"), (user, "other"))

    def test_a_known_device_is_welcomed_and_sends_no_redeem(self):
        c = self.connect(self.root)
        self.assertEqual(c.hello["kind"], "Welcome")
        reply = self.invite(c)
        with self.assertRaisesRegex(ServerError, "on the server already"):
            c.call({"kind": "Redeem", "secret": reply["secret"], "device_name": "again"},
                   "Redeemed")

    def test_only_an_admin_invites_for_another_user(self):
        member, device = self.new_user()
        other, _ = self.new_user()
        with self.assertRaisesRegex(ServerError, "only an admin"):
            self.invite(self.connect(device), other)
        self.invite(self.connect(device), member)
        reply = self.invite(self.connect(self.root), other)
        code = invite_code.make_code(self.peer.address, self.peer.public_key, "",
                                     reply["secret"])
        self.assertEqual(Device().redeem(code, "second"), (other, "second"))
        with self.assertRaisesRegex(ServerError, "no user named ghost"):
            self.invite(self.connect(self.root), "ghost")
        self.peer.admin("disable", other)
        with self.assertRaisesRegex(ServerError, "is disabled"):
            self.invite(self.connect(self.root), other)


class ExpiryTest(ServerCase):
    server_args = ["--invite-ttl", "0.4"]

    def test_an_invitation_expires(self):
        c = self.connect(self.root)
        fresh = c.call({"kind": "Invite", "user": None}, "Invite")
        stale = c.call({"kind": "Invite", "user": None}, "Invite")
        self.assertLess(stale["expires"], time.time() * 1000 + 1000)
        make = lambda r: invite_code.make_code(self.peer.address, self.peer.public_key, "",
                                               r["secret"])
        self.assertEqual(Device().redeem(make(fresh), "quick"), ("root", "quick"))
        time.sleep(0.5)
        with self.assertRaisesRegex(ServerError, "expired"):
            Device().redeem(make(stale), "slow")


class UsersTest(ServerCase):
    def call_done(self, device, request):
        self.connect(device).done(request)

    def test_a_member_may_not_administer(self):
        _, device = self.new_user()
        c = self.connect(device)
        with self.assertRaisesRegex(ServerError, "only an admin"):
            c.call({"kind": "Users"}, "Users")
        for request in ({"kind": "AddUser", "name": "x", "role": "member"},
                        {"kind": "RenameUser", "name": "root", "new_name": "x"},
                        {"kind": "SetRole", "name": "root", "role": "member"},
                        {"kind": "SetDisabled", "name": "root", "disabled": True},
                        {"kind": "RemoveUser", "name": "root"},
                        {"kind": "Allow", "user": "root", "key": bytes(32), "device": "x"}):
            with self.subTest(kind=request["kind"]):
                with self.assertRaisesRegex(ServerError, "only an admin"):
                    c.done(request)
        with self.assertRaisesRegex(ServerError, "only an admin"):
            c.call({"kind": "Devices", "user": "root"}, "Devices")

    def test_an_admin_adds_renames_and_promotes(self):
        admin_name, admin = self.new_user(role="admin")
        c = self.connect(admin)
        c.done({"kind": "AddUser", "name": "carol", "role": "member"})
        with self.assertRaisesRegex(ServerError, "exists already"):
            c.done({"kind": "AddUser", "name": "carol", "role": "member"})
        with self.assertRaisesRegex(ServerError, "invalid user name"):
            c.done({"kind": "AddUser", "name": "a/b", "role": "member"})
        users = {u["name"]: u for u in c.call({"kind": "Users"}, "Users")["users"]}
        self.assertEqual(users["carol"]["added_by"], f"{admin_name}/laptop")
        self.assertEqual((users["carol"]["role"], users["carol"]["disabled"]), ("member", False))
        c.done({"kind": "RenameUser", "name": "carol", "new_name": "caroline"})
        c.done({"kind": "SetRole", "name": "caroline", "role": "admin"})
        c.done({"kind": "SetDisabled", "name": "caroline", "disabled": True})
        users = {u["name"]: u for u in c.call({"kind": "Users"}, "Users")["users"]}
        self.assertNotIn("carol", users)
        self.assertEqual((users["caroline"]["role"], users["caroline"]["disabled"]),
                         ("admin", True))
        names = c.call({"kind": "UserNames"}, "Names")["names"]
        self.assertIn("caroline", names)
        self.assertEqual(names, sorted(names))

    def test_a_renamed_user_keeps_devices_and_items(self):
        name, device = self.new_user()
        self.connect(device).push("pass", [{"id": bytes(16), "rev": 0, "deleted": False,
                                            "body": b"kept"}])
        self.connect(self.root).done({"kind": "RenameUser", "name": name,
                                      "new_name": name + "-new"})
        c = self.connect(device)
        self.assertEqual(c.who, f"{name}-new/laptop")
        self.assertEqual(c.pull("pass", 0)["items"][0]["body"], b"kept")

    def test_removing_a_user_removes_devices_and_data(self):
        name, device = self.new_user()
        self.connect(device).push("notes", [{"id": bytes(16), "rev": 0, "deleted": False,
                                             "body": b"gone"}])
        self.connect(self.root).done({"kind": "RemoveUser", "name": name})
        self.assertEqual(self.connect(device).hello["kind"], "UnknownDevice")
        self.assertNotIn(name, self.connect(self.root).call({"kind": "UserNames"},
                                                            "Names")["names"])
        code = self.peer.admin("invite", name).strip()
        device.redeem(code, "laptop")
        self.assertEqual(self.connect(device).pull("notes", 0)["items"], [])

    def test_allow_admits_a_device_key(self):
        name, _ = self.new_user()
        newcomer = Device()
        self.connect(self.root).done({"kind": "Allow", "user": name, "key": newcomer.public,
                                      "device": "allowed"})
        self.assertEqual(self.connect(newcomer).who, f"{name}/allowed")


class LastAdminTest(ServerCase):
    def test_the_last_admin_stays(self):
        c = self.connect(self.root)
        with self.assertRaisesRegex(ServerError, "last admin"):
            c.done({"kind": "SetRole", "name": "root", "role": "member"})
        with self.assertRaisesRegex(ServerError, "last admin"):
            c.done({"kind": "SetDisabled", "name": "root", "disabled": True})
        with self.assertRaisesRegex(ServerError, "last admin"):
            c.done({"kind": "RemoveUser", "name": "root"})
        second, _ = self.new_user(role="admin")
        c.done({"kind": "SetRole", "name": "root", "role": "member"})
        self.assertEqual(self.connect(self.root).call({"kind": "Account"}, "Account")
                         ["account"]["role"], "member")
        self.peer.admin("set-role", "root", "admin")
        self.peer.admin("disable", second)


class DevicesTest(ServerCase):
    def test_devices_with_added_by_and_last_seen(self):
        name, laptop = self.new_user()
        before = int(time.time() * 1000) - 1
        devices = self.connect(laptop).call({"kind": "Devices", "user": None},
                                            "Devices")["devices"]
        (device,) = devices
        self.assertEqual((device["user"], device["name"], device["key"], device["added_by"]),
                         (name, "laptop", laptop.public, "tovarn-admin"))
        self.assertGreaterEqual(device["last_seen"], before)
        self.assertLessEqual(device["added"], device["last_seen"])
        admin_view = self.connect(self.root).call({"kind": "Devices", "user": name},
                                                  "Devices")["devices"]
        self.assertEqual([d["name"] for d in admin_view], ["laptop"])

    def test_a_device_never_seen_has_no_last_seen(self):
        name, _ = self.new_user()
        self.peer.admin("allow", Device().public.hex(), f"{name}/unused")
        devices = self.connect(self.root).call({"kind": "Devices", "user": name},
                                               "Devices")["devices"]
        self.assertIsNone(devices[-1]["last_seen"])

    def test_revoking_a_device_ends_its_open_connection(self):
        name, laptop = self.new_user()
        phone = Device()
        phone.redeem(self.peer.admin("invite", name).strip(), "phone")
        phone_conn = self.connect(phone)
        c = self.connect(laptop)
        c.done({"kind": "Revoke", "user": None, "device": "phone"})
        with self.assertRaises(Closed):
            phone_conn.ping()
        self.assertEqual(self.connect(phone).hello["kind"], "UnknownDevice")
        with self.assertRaisesRegex(ServerError, "no device named phone"):
            c.done({"kind": "Revoke", "user": None, "device": "phone"})
        with self.assertRaisesRegex(ServerError, "only an admin"):
            c.done({"kind": "Revoke", "user": "root", "device": "console"})
        self.connect(self.root).done({"kind": "Revoke", "user": name, "device": "laptop"})
        self.assertEqual(self.connect(laptop).hello["kind"], "UnknownDevice")


class AdminCommandLineTest(ServerCase):
    def test_add_user_allow_and_revoke(self):
        self.peer.admin("add-user", "dora", "--admin")
        device = Device()
        self.peer.admin("allow", device.public.hex(), "dora/pc")
        account = self.connect(device).call({"kind": "Account"}, "Account")["account"]
        self.assertEqual((account["user"], account["role"], account["device"]),
                         ("dora", "admin", "pc"))
        self.peer.admin("revoke", "dora/pc")
        self.assertEqual(self.connect(device).hello["kind"], "UnknownDevice")
        with self.assertRaisesRegex(RuntimeError, "no device named pc"):
            self.peer.admin("revoke", "dora/pc")

    def test_rotating_the_static_key(self):
        old = self.peer.public_key
        new = bytes.fromhex(self.peer.admin("rotate-key").strip())
        self.assertNotEqual(new, old)
        self.assertEqual(self.peer.admin("key").strip(), new.hex())
        with self.assertRaises(ch.KeyMismatch):
            self.root.connect(self.peer.address, pinned=old)
        with self.root.connect(self.peer.address, pinned=new) as c:
            self.assertEqual(c.hello["kind"], "Welcome")
        self.peer.info["public_key"] = new.hex()

    def test_an_invite_code_names_the_server(self):
        code = self.peer.admin("invite", "erin").strip()
        address, key, name, _ = invite_code.parse_code(code)
        self.assertEqual((address, key, name), (self.peer.address, self.peer.public_key, "test"))

    def test_dump(self):
        import json
        dump = json.loads(self.peer.admin("dump"))
        self.assertEqual(dump["server_name"], "test")
        self.assertIn("root", [u["name"] for u in dump["users"]])


if __name__ == "__main__":
    import unittest
    unittest.main()
