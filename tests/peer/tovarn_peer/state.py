"""The server's state in SQLite and the rules for every request.

Every operation runs under one lock in one immediate transaction, so that the server's
threads and an admin command in another process see each other's changes whole. A
refusal raises Refused with the text that goes back to the device in an Error reply.
"""

import contextlib
import json
import os
import re
import sqlite3
import threading
import time

from . import noise

ADMIN_TOOL = "tovarn-admin"
SHARED_OWNER = 0  # user id of the namespaces shared by all users
MAX_BODY = 32 * 1024 * 1024
MAX_CHANGES = 500
MAX_COPY = 1024 * 1024
PAGE_BYTES = 16 * 1024 * 1024
DEFAULT_PAGE_SIZE = 100
DEFAULT_INVITE_TTL = 24 * 3600.0
I64_MAX = 2**63 - 1

_NAMESPACE = re.compile(r"[a-z0-9_-]{1,64}")

SCHEMA = """
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value);
CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    role TEXT NOT NULL,
    disabled INTEGER NOT NULL DEFAULT 0,
    created INTEGER NOT NULL,
    added_by TEXT NOT NULL,
    padlock BLOB,
    padlock_set INTEGER
);
CREATE TABLE IF NOT EXISTS devices (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    key BLOB NOT NULL UNIQUE,
    added INTEGER NOT NULL,
    added_by TEXT NOT NULL,
    last_seen INTEGER,
    UNIQUE (user_id, name)
);
CREATE TABLE IF NOT EXISTS invites (
    secret BLOB PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created INTEGER NOT NULL,
    expires INTEGER NOT NULL,
    created_by TEXT NOT NULL,
    used INTEGER,
    used_by TEXT
);
CREATE TABLE IF NOT EXISTS namespaces (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    last_seq INTEGER NOT NULL DEFAULT 0,
    UNIQUE (user_id, name)
);
CREATE TABLE IF NOT EXISTS items (
    ns_id INTEGER NOT NULL REFERENCES namespaces(id) ON DELETE CASCADE,
    id BLOB NOT NULL,
    rev INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    deleted INTEGER NOT NULL,
    body BLOB NOT NULL,
    modified INTEGER NOT NULL,
    device TEXT NOT NULL,
    PRIMARY KEY (ns_id, id)
);
CREATE UNIQUE INDEX IF NOT EXISTS items_by_seq ON items (ns_id, seq);
CREATE TABLE IF NOT EXISTS keyring_copies (
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    generation INTEGER NOT NULL,
    padlock BLOB NOT NULL,
    copy BLOB NOT NULL,
    given_by TEXT NOT NULL,
    given INTEGER NOT NULL,
    PRIMARY KEY (user_id, generation)
);
CREATE TABLE IF NOT EXISTS keyrings (
    generation INTEGER PRIMARY KEY,
    published_by TEXT NOT NULL,
    published INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS server_keys (generation INTEGER PRIMARY KEY, key BLOB NOT NULL);
"""


class Refused(Exception):
    """The server's refusal of a request; its text goes back in an Error reply."""


def now_ms():
    return time.time_ns() // 1_000_000


def check_name(text, what):
    if not (0 < len(text.encode("utf-8")) <= 64) or "/" in text or text.strip() != text \
            or any(ord(c) < 32 or ord(c) == 127 for c in text):
        raise Refused(f"invalid {what} name {json.dumps(text)}: use 1 to 64 bytes, "
                      "no /, no control characters, no white space at either end")


def check_namespace(name):
    if not _NAMESPACE.fullmatch(name):
        raise Refused(f"invalid namespace {json.dumps(name)}: "
                      "use 1 to 64 characters out of a-z, 0-9, - and _")


class Context:
    """The authenticated device behind one request, as the state holds it now."""

    def __init__(self, user_id, user, role, device_id, device):
        self.user_id, self.user, self.role = user_id, user, role
        self.device_id, self.device = device_id, device

    @property
    def who(self):
        return f"{self.user}/{self.device}"

    @property
    def is_admin(self):
        return self.role == "admin"


class State:
    def __init__(self, folder):
        os.makedirs(folder, mode=0o700, exist_ok=True)
        self.folder = folder
        self.lock = threading.RLock()
        self.db = sqlite3.connect(os.path.join(folder, "state.db"), isolation_level=None,
                                  check_same_thread=False, timeout=10.0)
        self.db.execute("PRAGMA journal_mode=WAL")
        self.db.execute("PRAGMA synchronous=NORMAL")
        self.db.execute("PRAGMA foreign_keys=ON")
        # executescript commits on its own, so the schema goes outside tx().
        with self.lock:
            self.db.executescript(SCHEMA)
        with self.tx():
            if self._setting("static_secret") is None:
                self._set("static_secret", noise.generate_secret())
            if self._setting("other_secret") is None:
                self._set("other_secret", noise.generate_secret())
            for key, value in (("server_name", ""), ("generation", 0),
                               ("replace_requested", 0), ("faults", "{}")):
                if self._setting(key) is None:
                    self._set(key, value)
            # The first generation is made once per state, so keys emptied by the admin
            # command stay empty when the state is opened again.
            if self._setting("server_keys_made") is None:
                if self.db.execute("SELECT COUNT(*) FROM server_keys").fetchone()[0] == 0:
                    self.db.execute("INSERT INTO server_keys VALUES (1, ?)",
                                    (os.urandom(32),))
                self._set("server_keys_made", 1)

    def close(self):
        with self.lock:
            self.db.close()

    @contextlib.contextmanager
    def tx(self):
        with self.lock:
            self.db.execute("BEGIN IMMEDIATE")
            try:
                yield self.db
            except BaseException:
                self.db.execute("ROLLBACK")
                raise
            self.db.execute("COMMIT")

    # settings

    def _setting(self, key):
        row = self.db.execute("SELECT value FROM settings WHERE key = ?", (key,)).fetchone()
        return None if row is None else row[0]

    def _set(self, key, value):
        self.db.execute("INSERT INTO settings VALUES (?, ?) ON CONFLICT(key) "
                        "DO UPDATE SET value = excluded.value", (key, value))

    def setting(self, key):
        with self.tx():
            return self._setting(key)

    def set_setting(self, key, value):
        with self.tx():
            self._set(key, value)

    def static_secret(self, other=False):
        return self.setting("other_secret" if other else "static_secret")

    def public_key(self, other=False):
        return noise.public_key(self.static_secret(other))

    def rotate_static_key(self):
        with self.tx():
            self._set("static_secret", noise.generate_secret())
        return self.public_key()

    def server_name(self):
        return self.setting("server_name")

    def faults(self):
        return json.loads(self.setting("faults"))

    def set_faults(self, faults):
        self.set_setting("faults", json.dumps(faults, sort_keys=True))

    # lookups

    def _user(self, name):
        row = self.db.execute("SELECT id, name, role, disabled FROM users WHERE name = ?",
                              (name,)).fetchone()
        if row is None:
            raise Refused(f"no user named {name}")
        return row

    def _target_user(self, ctx, name, action):
        """The user a request names (its own user when none), if ctx may act on it."""
        if name is None or name == ctx.user:
            return self._user(ctx.user)
        if not ctx.is_admin:
            raise Refused(f"only an admin may {action}")
        return self._user(name)

    def _enabled_admins(self):
        return self.db.execute(
            "SELECT COUNT(*) FROM users WHERE role = 'admin' AND disabled = 0").fetchone()[0]

    def _keep_an_admin(self, name, role, disabled):
        if role == "admin" and not disabled and self._enabled_admins() <= 1:
            raise Refused(f"{name} is the last admin; make another user an admin first")

    def identify(self, key):
        """("welcome", who, device_id) / ("unknown",) / ("disabled",) for a device key."""
        with self.tx():
            row = self.db.execute(
                "SELECT d.id, d.name, u.name, u.disabled FROM devices d "
                "JOIN users u ON u.id = d.user_id WHERE d.key = ?", (key,)).fetchone()
            if row is None:
                return ("unknown",)
            if row[3]:
                return ("disabled",)
            self.db.execute("UPDATE devices SET last_seen = ? WHERE id = ?", (now_ms(), row[0]))
            return ("welcome", f"{row[2]}/{row[1]}", row[0])

    def context(self, device_id):
        """The Context of a device for its next request, or None once it was revoked or
        its user disabled. Marks the device as seen now."""
        with self.tx():
            row = self.db.execute(
                "SELECT u.id, u.name, u.role, u.disabled, d.name FROM devices d "
                "JOIN users u ON u.id = d.user_id WHERE d.id = ?", (device_id,)).fetchone()
            if row is None or row[3]:
                return None
            self.db.execute("UPDATE devices SET last_seen = ? WHERE id = ?", (now_ms(), device_id))
            return Context(row[0], row[1], row[2], device_id, row[4])

    # users and devices

    def account(self, ctx):
        return {"user": ctx.user, "role": ctx.role, "device": ctx.device,
                "server_name": self.server_name()}

    def users(self, ctx):
        if not ctx.is_admin:
            raise Refused("only an admin may list the users")
        with self.tx():
            rows = self.db.execute("SELECT name, role, disabled, created, added_by FROM users "
                                   "ORDER BY name").fetchall()
        return [{"name": r[0], "role": r[1], "disabled": bool(r[2]), "created": r[3],
                 "added_by": r[4]} for r in rows]

    def user_names(self):
        with self.tx():
            return [r[0] for r in self.db.execute("SELECT name FROM users ORDER BY name")]

    def devices(self, ctx, name):
        with self.tx():
            user = self._target_user(ctx, name, "list another user's devices")
            rows = self.db.execute(
                "SELECT name, key, added, added_by, last_seen FROM devices WHERE user_id = ? "
                "ORDER BY added, id", (user[0],)).fetchall()
        return [{"user": user[1], "name": r[0], "key": r[1], "added": r[2], "added_by": r[3],
                 "last_seen": r[4]} for r in rows]

    def add_user(self, name, role, actor, must_be_new=True):
        check_name(name, "user")
        with self.tx():
            row = self.db.execute("SELECT id FROM users WHERE name = ?", (name,)).fetchone()
            if row is not None:
                if must_be_new:
                    raise Refused(f"user {name} exists already")
                return row[0]
            return self.db.execute(
                "INSERT INTO users (name, role, created, added_by) VALUES (?, ?, ?, ?)",
                (name, role, now_ms(), actor)).lastrowid

    def rename_user(self, name, new_name):
        check_name(new_name, "user")
        with self.tx():
            user = self._user(name)
            if new_name != name and self.db.execute(
                    "SELECT 1 FROM users WHERE name = ?", (new_name,)).fetchone():
                raise Refused(f"user {new_name} exists already")
            self.db.execute("UPDATE users SET name = ? WHERE id = ?", (new_name, user[0]))

    def set_role(self, name, role, keep_an_admin=True):
        with self.tx():
            user = self._user(name)
            if keep_an_admin and role != "admin":
                self._keep_an_admin(name, user[2], user[3])
            self.db.execute("UPDATE users SET role = ? WHERE id = ?", (role, user[0]))

    def set_disabled(self, name, disabled, keep_an_admin=True):
        with self.tx():
            user = self._user(name)
            if keep_an_admin and disabled:
                self._keep_an_admin(name, user[2], user[3])
            self.db.execute("UPDATE users SET disabled = ? WHERE id = ?",
                            (1 if disabled else 0, user[0]))

    def remove_user(self, name, keep_an_admin=True):
        """Removes the user, their devices, invitations, namespaces, padlock and copies.
        The shared key is to be replaced afterwards: the user knew it."""
        with self.tx():
            user = self._user(name)
            if keep_an_admin:
                self._keep_an_admin(name, user[2], user[3])
            self.db.execute("DELETE FROM namespaces WHERE user_id = ?", (user[0],))
            self.db.execute("DELETE FROM users WHERE id = ?", (user[0],))
            if self._setting("generation") > 0:
                self._set("replace_requested", 1)

    def allow(self, user, key, device, actor):
        check_name(device, "device")
        with self.tx():
            user_row = self._user(user)
            self._add_device(user_row, key, device, actor)

    def _add_device(self, user_row, key, device, actor):
        if self.db.execute("SELECT 1 FROM devices WHERE key = ?", (key,)).fetchone():
            raise Refused("this device is on the server already")
        if self.db.execute("SELECT 1 FROM devices WHERE user_id = ? AND name = ?",
                           (user_row[0], device)).fetchone():
            raise Refused(f"{user_row[1]} has a device named {device} already")
        self.db.execute("INSERT INTO devices (user_id, name, key, added, added_by) "
                        "VALUES (?, ?, ?, ?, ?)", (user_row[0], device, key, now_ms(), actor))

    def revoke(self, ctx, name, device):
        with self.tx():
            user = self._target_user(ctx, name, "revoke another user's devices")
            self._revoke(user, device)

    def revoke_as_admin_tool(self, name, device):
        with self.tx():
            self._revoke(self._user(name), device)

    def _revoke(self, user, device):
        cur = self.db.execute("DELETE FROM devices WHERE user_id = ? AND name = ?",
                              (user[0], device))
        if cur.rowcount == 0:
            raise Refused(f"{user[1]} has no device named {device}")

    # invitations

    def make_invite(self, user_id, actor, ttl_seconds):
        secret = os.urandom(16)
        created = now_ms()
        expires = created + int(ttl_seconds * 1000)
        self.db.execute("INSERT INTO invites (secret, user_id, created, expires, created_by) "
                        "VALUES (?, ?, ?, ?, ?)", (secret, user_id, created, expires, actor))
        return secret, expires

    def invite(self, ctx, name, ttl_seconds):
        with self.tx():
            user = self._target_user(ctx, name, "invite devices for another user")
            if user[3]:
                raise Refused(f"{user[1]} is disabled")
            secret, expires = self.make_invite(user[0], ctx.who, ttl_seconds)
            return {"secret": secret, "expires": expires, "name": self._setting("server_name")}

    def invite_as_admin_tool(self, name, role, ttl_seconds):
        """An invitation for a user, who is added with the role when missing."""
        user_id = self.add_user(name, role, ADMIN_TOOL, must_be_new=False)
        with self.tx():
            return self.make_invite(user_id, ADMIN_TOOL, ttl_seconds)

    def redeem(self, key, secret, device_name):
        check_name(device_name, "device")
        with self.tx():
            row = self.db.execute("SELECT user_id, expires, used, created_by FROM invites "
                                  "WHERE secret = ?", (secret,)).fetchone()
            if row is None:
                raise Refused("no such invitation")
            if row[2] is not None:
                raise Refused("this invitation was used already")
            if row[1] <= now_ms():
                raise Refused("this invitation has expired")
            user = self.db.execute("SELECT id, name, role, disabled FROM users WHERE id = ?",
                                   (row[0],)).fetchone()
            if user[3]:
                raise Refused(f"{user[1]} is disabled")
            self._add_device(user, key, device_name, row[3])
            self.db.execute("UPDATE invites SET used = ?, used_by = ? WHERE secret = ?",
                            (now_ms(), f"{user[1]}/{device_name}", secret))
            return {"user": user[1], "device": device_name}

    # items

    def _namespace_id(self, owner, name, create):
        row = self.db.execute("SELECT id FROM namespaces WHERE user_id = ? AND name = ?",
                              (owner, name)).fetchone()
        if row is not None:
            return row[0]
        if not create:
            return None
        return self.db.execute("INSERT INTO namespaces (user_id, name) VALUES (?, ?)",
                               (owner, name)).lastrowid

    def _next_seq(self, ns_id):
        self.db.execute("UPDATE namespaces SET last_seq = last_seq + 1 WHERE id = ?", (ns_id,))
        return self.db.execute("SELECT last_seq FROM namespaces WHERE id = ?",
                               (ns_id,)).fetchone()[0]

    def _item(self, ns_id, item_id):
        row = self.db.execute("SELECT id, rev, seq, deleted, body, modified, device FROM items "
                              "WHERE ns_id = ? AND id = ?", (ns_id, item_id)).fetchone()
        return None if row is None else _item_dict(row)

    def _store_item(self, ns_id, item_id, rev, deleted, body, who):
        seq = self._next_seq(ns_id)
        self.db.execute(
            "INSERT INTO items VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(ns_id, id) DO UPDATE "
            "SET rev = excluded.rev, seq = excluded.seq, deleted = excluded.deleted, "
            "body = excluded.body, modified = excluded.modified, device = excluded.device",
            (ns_id, item_id, rev, seq, 1 if deleted else 0, b"" if deleted else body,
             now_ms(), who))
        return seq

    def push(self, ctx, shared, namespace, changes):
        """One result per change, in order: accepted when the change is based on the
        server's current revision (0 for an item the server does not hold)."""
        check_namespace(namespace)
        if len(changes) > MAX_CHANGES:
            raise Refused(f"a push holds at most {MAX_CHANGES} changes, not {len(changes)}")
        for change in changes:
            if len(change["body"]) > MAX_BODY:
                raise Refused(f"item of {len(change['body'])} bytes exceeds the limit "
                              f"of {MAX_BODY}")
        owner = SHARED_OWNER if shared else ctx.user_id
        results = []
        with self.tx():
            ns_id = self._namespace_id(owner, namespace, create=True)
            for change in changes:
                current = self._item(ns_id, change["id"])
                current_rev = 0 if current is None else current["rev"]
                if change["rev"] != current_rev:
                    results.append({"kind": "Conflict", "item": current})
                    continue
                rev = current_rev + 1
                seq = self._store_item(ns_id, change["id"], rev, change["deleted"],
                                       change["body"], ctx.who)
                results.append({"kind": "Accepted", "rev": rev, "seq": seq})
        return results

    def pull(self, ctx, shared, namespace, since, page_size):
        """Items with seq above since in seq order, one page: (items, seq, more)."""
        check_namespace(namespace)
        owner = SHARED_OWNER if shared else ctx.user_id
        with self.tx():
            ns_id = self._namespace_id(owner, namespace, create=False)
            if ns_id is None:
                return [], since, False
            cur = self.db.execute(
                "SELECT id, rev, seq, deleted, body, modified, device FROM items "
                "WHERE ns_id = ? AND seq > ? ORDER BY seq LIMIT ?",
                (ns_id, min(since, I64_MAX), page_size + 1))
            items, size, more = [], 0, False
            for row in cur:
                item = _item_dict(row)
                if len(items) == page_size or (items and size + len(item["body"]) > PAGE_BYTES):
                    more = True
                    break
                items.append(item)
                size += len(item["body"])
            cur.close()
        return items, (items[-1]["seq"] if items else since), more

    def send_to_inbox(self, ctx, name, item_id, body):
        if len(body) > MAX_BODY:
            raise Refused(f"item of {len(body)} bytes exceeds the limit of {MAX_BODY}")
        with self.tx():
            user = self._user(name)
            ns_id = self._namespace_id(user[0], "inbox", create=True)
            if self._item(ns_id, item_id) is not None:
                raise Refused(f"the inbox of {name} holds an item {item_id.hex()} already")
            self._store_item(ns_id, item_id, 1, False, body, ctx.who)

    # padlocks and the shared keyring

    def _shared_keys(self):
        return [(r[0], r[1]) for r in self.db.execute(
            "SELECT generation, key FROM server_keys ORDER BY generation")]

    def shared_keys(self):
        with self.tx():
            return self._shared_keys()

    def add_shared_key(self):
        with self.tx():
            top = self.db.execute("SELECT MAX(generation) FROM server_keys").fetchone()[0] or 0
            self.db.execute("INSERT INTO server_keys VALUES (?, ?)", (top + 1, os.urandom(32)))
            return top + 1

    def clear_shared_keys(self):
        """Forgets every generation of the server's own shared keys: SharedKeys answers an
        empty list until add_shared_key makes generation 1 again."""
        with self.tx():
            self.db.execute("DELETE FROM server_keys")

    def set_padlock(self, ctx, padlock):
        """Registers the account's padlock; copies locked into an older one are dropped,
        so the account waits for copies locked into the new one."""
        with self.tx():
            old = self.db.execute("SELECT padlock FROM users WHERE id = ?",
                                  (ctx.user_id,)).fetchone()[0]
            if old == padlock:
                return
            self.db.execute("UPDATE users SET padlock = ?, padlock_set = ? WHERE id = ?",
                            (padlock, now_ms(), ctx.user_id))
            self.db.execute("DELETE FROM keyring_copies WHERE user_id = ?", (ctx.user_id,))

    def padlocks(self):
        with self.tx():
            return [{"user": r[0], "padlock": r[1]} for r in self.db.execute(
                "SELECT name, padlock FROM users WHERE padlock IS NOT NULL ORDER BY name")]

    def shared_keyring(self, ctx):
        with self.tx():
            generation = self._setting("generation")
            own_padlock = self.db.execute("SELECT padlock FROM users WHERE id = ?",
                                          (ctx.user_id,)).fetchone()[0]
            own = self.db.execute("SELECT generation, copy FROM keyring_copies WHERE user_id = ? "
                                  "ORDER BY generation DESC LIMIT 1", (ctx.user_id,)).fetchone()
            rows = self.db.execute(
                "SELECT u.name, u.padlock, MAX(u.created, COALESCE(u.padlock_set, 0)), "
                "(SELECT MAX(generation) FROM keyring_copies c WHERE c.user_id = u.id) "
                "FROM users u WHERE u.disabled = 0 AND NOT EXISTS (SELECT 1 FROM keyring_copies c "
                "WHERE c.user_id = u.id AND c.generation = ?) ORDER BY u.name",
                (generation,)).fetchall()
            replace = bool(self._setting("replace_requested"))
        padlocks = [{"user": r[0], "padlock": r[1]} for r in rows if r[1] is not None]
        waiting = [] if generation == 0 else [
            {"user": r[0], "since": r[2], "holds": r[3] or 0} for r in rows]
        return {"own_padlock": own_padlock, "own_copy": None if own is None else (own[0], own[1]),
                "generation": generation, "padlocks": padlocks, "replace_requested": replace,
                "waiting_members": waiting}

    def _check_copies(self, copies):
        """(user id, copy) of each copy; each must name a user once, with the padlock the
        server holds for that user."""
        seen = set()
        checked = []
        for copy in copies:
            if copy["user"] in seen:
                raise Refused(f"two copies for {copy['user']}")
            seen.add(copy["user"])
            if len(copy["copy"]) > MAX_COPY:
                raise Refused(f"the copy for {copy['user']} is larger than {MAX_COPY} bytes")
            row = self.db.execute("SELECT id, padlock FROM users WHERE name = ?",
                                  (copy["user"],)).fetchone()
            if row is None:
                raise Refused(f"no user named {copy['user']}")
            if row[1] != copy["padlock"]:
                raise Refused(f"the copy for {copy['user']} is not locked into the padlock "
                              "the server holds for that user")
            checked.append((row[0], copy))
        return checked

    def _store_copy(self, user_id, generation, copy, who):
        self.db.execute("INSERT INTO keyring_copies VALUES (?, ?, ?, ?, ?, ?)",
                        (user_id, generation, copy["padlock"], copy["copy"], who, now_ms()))

    def publish_keyring(self, ctx, generation, copies):
        """A new generation: only the one after the current, with a copy for the
        publishing account among the copies."""
        with self.tx():
            current = self._setting("generation")
            if generation != current + 1:
                raise Refused(f"the shared keyring is at generation {current}; only generation "
                              f"{current + 1} can be published")
            checked = self._check_copies(copies)
            if not any(user_id == ctx.user_id for user_id, _ in checked):
                raise Refused("a published keyring must hold a copy for the publishing account")
            for user_id, copy in checked:
                self._store_copy(user_id, generation, copy, ctx.who)
            self._set("generation", generation)
            self._set("replace_requested", 0)
            self.db.execute("INSERT INTO keyrings VALUES (?, ?, ?)", (generation, ctx.who, now_ms()))

    def give_copies(self, ctx, generation, copies):
        """How many of the copies were stored: only copies of the current generation, for
        accounts that hold none of it yet."""
        with self.tx():
            current = self._setting("generation")
            if generation > current:
                raise Refused(f"generation {generation} is not published; the shared keyring "
                              f"is at generation {current}")
            checked = self._check_copies(copies)
            if generation < current:
                return 0
            count = 0
            for user_id, copy in checked:
                if self.db.execute("SELECT 1 FROM keyring_copies WHERE user_id = ? AND "
                                   "generation = ?", (user_id, generation)).fetchone():
                    continue
                self._store_copy(user_id, generation, copy, ctx.who)
                count += 1
            return count

    def request_replace(self):
        self.set_setting("replace_requested", 1)

    # a picture of the whole state, for tests and people

    def dump(self):
        with self.tx():
            db = self.db
            users = [{"name": r[0], "role": r[1], "disabled": bool(r[2]),
                      "padlock": r[3].hex() if r[3] else None}
                     for r in db.execute("SELECT name, role, disabled, padlock FROM users "
                                         "ORDER BY name")]
            devices = [{"user": r[0], "name": r[1], "key": r[2].hex(), "added_by": r[3],
                        "last_seen": r[4]}
                       for r in db.execute("SELECT u.name, d.name, d.key, d.added_by, d.last_seen "
                                           "FROM devices d JOIN users u ON u.id = d.user_id "
                                           "ORDER BY u.name, d.added, d.id")]
            namespaces = [{"owner": r[0], "name": r[1], "last_seq": r[2], "items": r[3]}
                          for r in db.execute(
                              "SELECT COALESCE(u.name, ''), n.name, n.last_seq, "
                              "(SELECT COUNT(*) FROM items i WHERE i.ns_id = n.id) "
                              "FROM namespaces n LEFT JOIN users u ON u.id = n.user_id "
                              "ORDER BY 1, 2")]
            copies = [{"user": r[0], "generation": r[1]}
                      for r in db.execute("SELECT u.name, c.generation FROM keyring_copies c "
                                          "JOIN users u ON u.id = c.user_id ORDER BY 1, 2")]
            invites = [{"user": r[0], "expires": r[1], "used": r[2] is not None}
                       for r in db.execute("SELECT u.name, i.expires, i.used FROM invites i "
                                           "JOIN users u ON u.id = i.user_id ORDER BY i.created")]
            return {
                "public_key": noise.public_key(self._setting("static_secret")).hex(),
                "server_name": self._setting("server_name"),
                "generation": self._setting("generation"),
                "replace_requested": bool(self._setting("replace_requested")),
                "faults": json.loads(self._setting("faults")),
                "users": users, "devices": devices, "namespaces": namespaces,
                "keyring_copies": copies, "invites": invites,
                "shared_keys": [g for g, _ in self._shared_keys()],
            }


def _item_dict(row):
    return {"id": row[0], "rev": row[1], "seq": row[2], "deleted": bool(row[3]),
            "body": row[4], "modified": row[5], "device": row[6]}
