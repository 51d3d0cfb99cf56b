"""The listening server: handshake as responder, greeting, one reply per request, the
request log and the fault switches."""

import json
import socket
import threading
import time
import traceback

from . import channel as ch
from . import noise
from .codec import DecodeError
from .messages import HELLO, REQUEST, RESPONSE, canonical_kind
from .state import Refused, now_ms

LISTEN_HOST = "127.0.0.1"

# Fault switches: name -> kind of value. Request kinds may be given in any letter case,
# "*" standing for every kind.
FAULTS = {
    "other-key": "flag",              # present the state's other static key
    "drop-after-frames": "int",       # close after writing N frames (handshake included)
    "drop-before-reply": "kind",      # carry the request out, then close instead of answering
    "refuse": "kind",                 # answer the kind with Error, doing nothing
    "refuse-message": "text",         # the Error's text for refuse
    "delay-ms": "int",                # wait this long before each answer
    "delay-kind": "kind",             # only answers to this kind wait (default every kind)
    "more-without-advance": "flag",   # pull answers: more=true, cursor left where it was
    "handshake-payload": "hex",       # a non-empty payload in the second handshake message
    "wrong-pong": "flag",             # Pong carries the nonce plus one
}
DEFAULT_REFUSE_MESSAGE = "refused by the test server's fault switch"
DEFAULT_HANDSHAKE_PAYLOAD = b"unexpected payload".hex()


def parse_fault(text):
    """(name, value) of "NAME" or "NAME=VALUE"; ValueError when it is none."""
    name, _, value = text.partition("=")
    kind = FAULTS.get(name)
    if kind is None:
        raise ValueError(f"unknown fault switch {name}; known: {', '.join(sorted(FAULTS))}")
    if kind == "flag":
        if value not in ("", "1", "true", "yes"):
            raise ValueError(f"fault switch {name} takes no value")
        return name, True
    if kind == "hex":
        if not value:
            return name, DEFAULT_HANDSHAKE_PAYLOAD
        if not bytes.fromhex(value):
            raise ValueError("the handshake payload must not be empty")
        return name, value
    if not value:
        raise ValueError(f"fault switch {name} needs a value")
    if kind == "int":
        number = int(value)
        if number < 0:
            raise ValueError(f"fault switch {name} needs a number of at least 0")
        return name, number
    if kind == "kind" and value != "*":
        found = canonical_kind(value)
        if found is None:
            raise ValueError(f"unknown request kind {value}")
        return name, found
    return name, value


def _matches(switch, kind):
    return switch is not None and (switch == "*" or switch == kind)


class RequestLog:
    """One JSON object per line for every request and connection event."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="utf-8")

    def write(self, entry):
        entry = {"t": now_ms(), **entry}
        with self.lock:
            self.file.write(json.dumps(entry, sort_keys=True) + "\n")
            self.file.flush()


class Dropped(Exception):
    """The server ends the connection on purpose (a fault switch, a revoked device)."""


class Connection:
    def __init__(self, server, sock, number):
        self.server = server
        self.state = server.state
        self.sock = sock
        self.number = number
        self.frames_sent = 0
        self.drop_after = None
        self.channel = None
        self.device_id = None
        self.who = None

    def log(self, entry):
        self.server.log.write({"conn": self.number, "device": self.who, **entry})

    def write_frames(self, frames):
        if self.drop_after is not None:
            room = max(self.drop_after - self.frames_sent, 0)
            if room < len(frames):
                if room:
                    self.sock.sendall(b"".join(frames[:room]))
                self.frames_sent += room
                raise Dropped(f"after {self.frames_sent} frames")
        self.sock.sendall(b"".join(frames))
        self.frames_sent += len(frames)

    def send(self, message, codec=RESPONSE):
        self.write_frames(self.channel.encrypt_frames(codec.encode_message(message)))

    def run(self):
        try:
            self._run()
        except Dropped as exc:
            self.log({"kind": "Dropped", "why": str(exc)})
        except (ch.ChannelError, OSError) as exc:
            self.log({"kind": "Broken", "error": str(exc)})
        except Exception as exc:  # a fault of the server itself: keep it visible
            traceback.print_exc()
            self.log({"kind": "Broken", "error": repr(exc)})
        finally:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()

    def _run(self):
        faults = self.state.faults()
        self.drop_after = faults.get("drop-after-frames")
        other = bool(faults.get("other-key"))
        responder = ch.Responder(self.sock, self.state.static_secret(other))
        try:
            responder.read_first()
            payload = bytes.fromhex(faults.get("handshake-payload", ""))
            self.write_frames([responder.second_frame(payload)])
            self.channel = responder.read_third()
        except (ch.ChannelError, noise.NoiseError, OSError) as exc:
            self.log({"kind": "Handshake", "ok": False, "error": str(exc)})
            return
        key = self.channel.remote_static
        found = self.state.identify(key)
        if found[0] == "welcome":
            _, self.who, self.device_id = found
            hello = {"kind": "Welcome", "who": self.who}
        elif found[0] == "unknown":
            hello = {"kind": "UnknownDevice"}
        else:
            hello = {"kind": "Disabled"}
        self.log({"kind": "Hello", "reply": hello["kind"], "key": key.hex(),
                  "other_key": other, "payload": bool(payload)})
        self.send(hello, HELLO)
        if hello["kind"] == "Disabled":
            return
        while True:
            body = self.channel.receive()
            if body is None:
                self.log({"kind": "Closed"})
                return
            self.answer(body)

    def answer(self, body):
        try:
            request = REQUEST.decode_message(body)
        except DecodeError as exc:
            reply = {"kind": "Error", "message": f"could not decode the request: {exc}"}
            self.log({"kind": "Undecodable", "reply": "Error", "error": reply["message"]})
            self.send(reply)
            return
        kind = request["kind"]
        ctx = None
        if self.device_id is not None:
            ctx = self.state.context(self.device_id)
            if ctx is None:
                self.log({"kind": kind, "reply": "Dropped"})
                raise Dropped("the device was revoked or its user disabled")
            self.who = ctx.who
        faults = self.state.faults()
        details = {}
        if _matches(faults.get("refuse"), kind):
            reply = {"kind": "Error",
                     "message": faults.get("refuse-message", DEFAULT_REFUSE_MESSAGE)}
            details["fault"] = "refuse"
        else:
            try:
                reply = self.server.handle(self, ctx, request, faults, details)
            except Refused as exc:
                reply = {"kind": "Error", "message": str(exc)}
        if reply["kind"] == "Error":
            details["error"] = reply["message"]
        entry = {"kind": kind, **details, "reply": reply["kind"]}
        delay = faults.get("delay-ms")
        if delay and _matches(faults.get("delay-kind", "*"), kind):
            entry["delayed_ms"] = delay
        if _matches(faults.get("drop-before-reply"), kind):
            entry["reply"] = "Dropped"
            self.log(entry)
            raise Dropped(f"before the reply to {kind}")
        self.log(entry)
        if "delayed_ms" in entry:
            time.sleep(delay / 1000.0)
        self.send(reply)


class Server:
    def __init__(self, state, log, page_size, invite_ttl):
        self.state = state
        self.log = log
        self.page_size = page_size
        self.invite_ttl = invite_ttl
        self.listener = None
        self.count = 0

    def bind(self, port):
        self.listener = socket.create_server((LISTEN_HOST, port), family=socket.AF_INET,
                                             backlog=64)
        return self.listener.getsockname()[1]

    def serve_forever(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.count += 1
            conn = Connection(self, sock, self.count)
            threading.Thread(target=conn.run, name=f"conn-{self.count}", daemon=True).start()

    def close(self):
        if self.listener is not None:
            self.listener.close()

    # the requests

    def handle(self, conn, ctx, request, faults, details):
        kind = request["kind"]
        if kind == "Ping":
            nonce = request["nonce"]
            if faults.get("wrong-pong"):
                nonce = (nonce + 1) % 2**64
                details["fault"] = "wrong-pong"
            return {"kind": "Pong", "nonce": nonce}
        if kind == "Redeem":
            return self.redeem(conn, ctx, request, details)
        if ctx is None:
            raise Refused("this device is not known to the server; redeem an invite first")
        return getattr(self, "on_" + kind)(ctx, request, faults, details)

    def redeem(self, conn, ctx, request, details):
        if ctx is not None:
            raise Refused(f"this device is on the server already, as {ctx.who}")
        redeemed = self.state.redeem(conn.channel.remote_static, request["secret"],
                                     request["device_name"])
        details["user"] = redeemed["user"]
        found = self.state.identify(conn.channel.remote_static)
        _, conn.who, conn.device_id = found
        return {"kind": "Redeemed", **redeemed}

    def _push(self, ctx, request, details, shared):
        changes = request["changes"]
        details.update(namespace=request["namespace"], changes=len(changes),
                       bytes=sum(len(c["body"]) for c in changes),
                       deletions=sum(1 for c in changes if c["deleted"]))
        results = self.state.push(ctx, shared, request["namespace"], changes)
        details["accepted"] = sum(1 for r in results if r["kind"] == "Accepted")
        details["conflicts"] = len(results) - details["accepted"]
        return {"kind": "PushResults", "results": results}

    def _pull(self, ctx, request, faults, details, shared):
        since = request["since"]
        details.update(namespace=request["namespace"], since=since)
        items, seq, more = self.state.pull(ctx, shared, request["namespace"], since,
                                           self.page_size)
        if faults.get("more-without-advance"):
            seq, more = since, True
            details["fault"] = "more-without-advance"
        details.update(items=len(items), seq=seq, more=more)
        return {"kind": "Items", "items": items, "seq": seq, "more": more}

    def on_Push(self, ctx, request, faults, details):
        return self._push(ctx, request, details, shared=False)

    def on_PushShared(self, ctx, request, faults, details):
        return self._push(ctx, request, details, shared=True)

    def on_Pull(self, ctx, request, faults, details):
        return self._pull(ctx, request, faults, details, shared=False)

    def on_PullShared(self, ctx, request, faults, details):
        return self._pull(ctx, request, faults, details, shared=True)

    def on_Account(self, ctx, request, faults, details):
        return {"kind": "Account", "account": self.state.account(ctx)}

    def on_Devices(self, ctx, request, faults, details):
        details["user"] = request["user"]
        devices = self.state.devices(ctx, request["user"])
        details["count"] = len(devices)
        return {"kind": "Devices", "devices": devices}

    def on_Invite(self, ctx, request, faults, details):
        details["user"] = request["user"]
        return {"kind": "Invite", **self.state.invite(ctx, request["user"], self.invite_ttl)}

    def on_Revoke(self, ctx, request, faults, details):
        details.update(user=request["user"], target=request["device"])
        self.state.revoke(ctx, request["user"], request["device"])
        return {"kind": "Done"}

    def _admin(self, ctx):
        if not ctx.is_admin:
            raise Refused("only an admin may do that")

    def on_Users(self, ctx, request, faults, details):
        users = self.state.users(ctx)
        details["count"] = len(users)
        return {"kind": "Users", "users": users}

    def on_AddUser(self, ctx, request, faults, details):
        self._admin(ctx)
        details.update(user=request["name"], role=request["role"])
        self.state.add_user(request["name"], request["role"], ctx.who)
        return {"kind": "Done"}

    def on_RenameUser(self, ctx, request, faults, details):
        self._admin(ctx)
        details.update(user=request["name"], new_name=request["new_name"])
        self.state.rename_user(request["name"], request["new_name"])
        return {"kind": "Done"}

    def on_SetRole(self, ctx, request, faults, details):
        self._admin(ctx)
        details.update(user=request["name"], role=request["role"])
        self.state.set_role(request["name"], request["role"])
        return {"kind": "Done"}

    def on_SetDisabled(self, ctx, request, faults, details):
        self._admin(ctx)
        details.update(user=request["name"], disabled=request["disabled"])
        self.state.set_disabled(request["name"], request["disabled"])
        return {"kind": "Done"}

    def on_RemoveUser(self, ctx, request, faults, details):
        self._admin(ctx)
        details["user"] = request["name"]
        self.state.remove_user(request["name"])
        return {"kind": "Done"}

    def on_Allow(self, ctx, request, faults, details):
        self._admin(ctx)
        details.update(user=request["user"], target=request["device"])
        self.state.allow(request["user"], request["key"], request["device"], ctx.who)
        return {"kind": "Done"}

    def on_SharedKeys(self, ctx, request, faults, details):
        keys = self.state.shared_keys()
        details["count"] = len(keys)
        return {"kind": "SharedKeys", "keys": keys}

    def on_UserNames(self, ctx, request, faults, details):
        names = self.state.user_names()
        details["count"] = len(names)
        return {"kind": "Names", "names": names}

    def on_SendToInbox(self, ctx, request, faults, details):
        details.update(namespace="inbox", to=request["user"], bytes=len(request["body"]))
        self.state.send_to_inbox(ctx, request["user"], request["id"], request["body"])
        return {"kind": "Done"}

    def on_SetPadlock(self, ctx, request, faults, details):
        self.state.set_padlock(ctx, request["padlock"])
        return {"kind": "Done"}

    def on_SharedKeyring(self, ctx, request, faults, details):
        info = self.state.shared_keyring(ctx)
        details.update(generation=info["generation"], padlocks=len(info["padlocks"]),
                       own_copy=None if info["own_copy"] is None else info["own_copy"][0],
                       replace_requested=info["replace_requested"])
        return {"kind": "SharedKeyring", "info": info}

    def on_PublishKeyring(self, ctx, request, faults, details):
        details.update(generation=request["generation"], copies=len(request["copies"]))
        self.state.publish_keyring(ctx, request["generation"], request["copies"])
        return {"kind": "Done"}

    def on_GiveCopies(self, ctx, request, faults, details):
        details.update(generation=request["generation"], copies=len(request["copies"]))
        count = self.state.give_copies(ctx, request["generation"], request["copies"])
        details["count"] = count
        return {"kind": "Count", "count": count}

    def on_Padlocks(self, ctx, request, faults, details):
        padlocks = self.state.padlocks()
        details["count"] = len(padlocks)
        return {"kind": "Padlocks", "padlocks": padlocks}
