"""Byte layouts of the greeting, the requests and the replies, in both directions.

A message is a dict with "kind" (the variant's name) and its fields; records inside
are dicts too. Keys and ids are bytes; roles are "member" or "admin".
"""

from .codec import (BOOL, BYTES, STR, U32, U64, Enum, Fixed, List, Option, Pair,
                    Record, Tagged)

ITEM_ID = Fixed(16)
PUBLIC_KEY = Fixed(32)
SECRET = Fixed(16)
ROLE = Enum("Role", ["member", "admin"])

CHANGE = Record([("id", ITEM_ID), ("rev", U64), ("deleted", BOOL), ("body", BYTES)])

ITEM = Record([
    ("id", ITEM_ID), ("rev", U64), ("seq", U64), ("deleted", BOOL), ("body", BYTES),
    ("modified", U64), ("device", STR),
])

PUSH_RESULT = Tagged("PushResult", [
    (0, "Accepted", [("rev", U64), ("seq", U64)]),
    (1, "Conflict", [("item", Option(ITEM))]),
])

ACCOUNT = Record([("user", STR), ("role", ROLE), ("device", STR), ("server_name", STR)])

USER = Record([
    ("name", STR), ("role", ROLE), ("disabled", BOOL), ("created", U64), ("added_by", STR),
])

DEVICE = Record([
    ("user", STR), ("name", STR), ("key", PUBLIC_KEY), ("added", U64), ("added_by", STR),
    ("last_seen", Option(U64)),
])

PADLOCK_ENTRY = Record([("user", STR), ("padlock", PUBLIC_KEY)])

MEMBER_COPY = Record([("user", STR), ("padlock", PUBLIC_KEY), ("copy", BYTES)])

WAITING_MEMBER = Record([("user", STR), ("since", U64), ("holds", U32)])

SHARED_KEYRING_INFO = Record([
    ("own_padlock", Option(PUBLIC_KEY)),
    ("own_copy", Option(Pair(U32, BYTES))),
    ("generation", U32),
    ("padlocks", List(PADLOCK_ENTRY)),
    ("replace_requested", BOOL),
    ("waiting_members", List(WAITING_MEMBER)),
])

HELLO = Tagged("Hello", [
    (0, "Welcome", [("who", STR)]),
    (1, "UnknownDevice", []),
    (2, "Disabled", []),
])

_PUSH = [("namespace", STR), ("changes", List(CHANGE))]
_PULL = [("namespace", STR), ("since", U64)]
_COPIES = [("generation", U32), ("copies", List(MEMBER_COPY))]

REQUEST = Tagged("Request", [
    (0, "Ping", [("nonce", U64)]),
    (1, "Push", _PUSH),
    (2, "Pull", _PULL),
    (3, "Account", []),
    (4, "Devices", [("user", Option(STR))]),
    (5, "Invite", [("user", Option(STR))]),
    (6, "Revoke", [("user", Option(STR)), ("device", STR)]),
    (7, "Users", []),
    (8, "AddUser", [("name", STR), ("role", ROLE)]),
    (9, "RenameUser", [("name", STR), ("new_name", STR)]),
    (10, "SetRole", [("name", STR), ("role", ROLE)]),
    (11, "SetDisabled", [("name", STR), ("disabled", BOOL)]),
    (12, "RemoveUser", [("name", STR)]),
    (13, "Allow", [("user", STR), ("key", PUBLIC_KEY), ("device", STR)]),
    (14, "Redeem", [("secret", SECRET), ("device_name", STR)]),
    (15, "PushShared", _PUSH),
    (16, "PullShared", _PULL),
    (17, "SharedKeys", []),
    (18, "UserNames", []),
    (19, "SendToInbox", [("user", STR), ("id", ITEM_ID), ("body", BYTES)]),
    (20, "SetPadlock", [("padlock", PUBLIC_KEY)]),
    (21, "SharedKeyring", []),
    (22, "PublishKeyring", _COPIES),
    (23, "GiveCopies", _COPIES),
    (24, "Padlocks", []),
])

RESPONSE = Tagged("Response", [
    (0, "Pong", [("nonce", U64)]),
    (1, "Error", [("message", STR)]),
    (2, "PushResults", [("results", List(PUSH_RESULT))]),
    (3, "Items", [("items", List(ITEM)), ("seq", U64), ("more", BOOL)]),
    (4, "Account", [("account", ACCOUNT)]),
    (5, "Users", [("users", List(USER))]),
    (6, "Devices", [("devices", List(DEVICE))]),
    (7, "Invite", [("secret", SECRET), ("expires", U64), ("name", STR)]),
    (8, "Done", []),
    (9, "Redeemed", [("user", STR), ("device", STR)]),
    (10, "SharedKeys", [("keys", List(Pair(U32, Fixed(32))))]),
    (11, "Names", [("names", List(STR))]),
    (12, "SharedKeyring", [("info", SHARED_KEYRING_INFO)]),
    (13, "Count", [("count", U32)]),
    (14, "Padlocks", [("padlocks", List(PADLOCK_ENTRY))]),
])

REQUEST_KINDS = [name for _, name, _ in REQUEST.variants]

# The reply each request expects (Allow is answered with Done by this server).
EXPECTED_REPLY = {
    "Ping": "Pong", "Push": "PushResults", "Pull": "Items", "Account": "Account",
    "Devices": "Devices", "Invite": "Invite", "Revoke": "Done", "Users": "Users",
    "AddUser": "Done", "RenameUser": "Done", "SetRole": "Done", "SetDisabled": "Done",
    "RemoveUser": "Done", "Allow": "Done", "Redeem": "Redeemed", "PushShared": "PushResults",
    "PullShared": "Items", "SharedKeys": "SharedKeys", "UserNames": "Names",
    "SendToInbox": "Done", "SetPadlock": "Done", "SharedKeyring": "SharedKeyring",
    "PublishKeyring": "Done", "GiveCopies": "Count", "Padlocks": "Padlocks",
}


def canonical_kind(text):
    """The request kind named by text, in any letter case, or None."""
    for name in REQUEST_KINDS:
        if name.lower() == text.lower():
            return name
    return None
