#!/usr/bin/python3
"""A stand-in for tovarn-hub on the browser socket, for the browser tests and tovarn-notes' hub link.

It speaks the socket's frames (a native-order 32-bit length, then one JSON message) and the
messages the extension sends, written here from their description alone and sharing no code
with the programs, so the bridge and the extension are checked against an independent peer.

    scripted_hub.py --script FILE --log FILE [--socket PATH]

The socket defaults to $XDG_RUNTIME_DIR/tovarn/pass.sock. FILE is JSON, read again for every
request so a test can change the answers between steps:

    locked     true: no vault is unlocked
    paired     tokens counted as paired from the start (pairing adds more)
    pair       "allow" (default) or "refuse"
    logins     {"host[:port]": [{"id", "title", "username", "server"?}, ...]}
    fills      {"id": {"username", "password", "totp"?}}
    save       the type of the answer to a save request ("asked" by default)
    passkeys   the rows of a passkeys answer
    answers    {"request type": answer}: sent as it stands, after the token check
    delays     {"request type": seconds} to wait before answering
    vaults     the entries of a vaults answer to a paired token (lock answers "locked", show
               answers "shown")
    frames     {"request type": [step, ...]}: instead of one answer, whatever the token, these
               steps in turn, then the next request is awaited:
                 {"answer": value}        the value as one frame; with "pad_to": N a member "pad"
                                          is added after the others so the frame is N bytes long
                 {"raw": text}            the text's UTF-8 bytes as one frame
                 {"length": N}            a length field of N and no payload
                 {"sleep": seconds}       a pause
                 {"silence": true}        nothing more; the connection stays open until the
                                          other side closes it
                 {"close": true}          the connection is closed here, at a frame boundary

Every request is appended to the log as one JSON line {"request": ..., "bytes": the frame's
text, "at": a monotonic time in seconds}; a pair request's line also holds the "code" this hub
shows for its token. The line "ready" on standard output tells that the socket listens.
"""
import argparse
import json
import os
import socket
import struct
import sys
import threading
import time
from urllib.parse import urlsplit

LIMIT = 1048576
FRAME = struct.Struct("=I")


def read_exactly(conn, n):
    data = bytearray()
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return bytes(data)


def pairing_code(token):
    if not isinstance(token, str) or len(token) != 64:
        return None
    try:
        raw = bytes.fromhex(token)
    except ValueError:
        return None
    digits = "%06d" % (struct.unpack(">I", raw[:4])[0] % 1000000)
    return digits[:3] + " " + digits[3:]


class Hub:
    def __init__(self, script_path, log_path):
        self.script_path = script_path
        self.log_path = log_path
        self.lock = threading.Lock()
        self.paired = set()

    def script(self):
        try:
            with open(self.script_path, encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def log(self, entry):
        entry["at"] = time.monotonic()
        line = json.dumps(entry, ensure_ascii=False, separators=(",", ":"))
        with self.lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(line + "\n")

    def answer(self, request):
        script = self.script()
        kind = request.get("type")
        delay = script.get("delays", {}).get(kind)
        if delay:
            time.sleep(delay)
        token = request.get("token")
        with self.lock:
            paired = token in self.paired or token in script.get("paired", [])
        locked = bool(script.get("locked"))

        if kind == "hello":
            state = "unpaired" if not paired else "locked" if locked else "unlocked"
            return {"type": "hello", "state": state}
        if kind == "show":
            return {"type": "shown"}
        if kind == "pair":
            if locked:
                return {"type": "locked"}
            if pairing_code(token) is None:
                return {"type": "error", "message": "the token is not 32 bytes in hex"}
            if script.get("pair", "allow") != "allow":
                return {"type": "refused"}
            with self.lock:
                self.paired.add(token)
            return {"type": "paired"}
        if not paired:
            return {"type": "unpaired"}
        if kind in script.get("answers", {}):
            return script["answers"][kind]
        if kind.startswith("passkey"):
            return self.passkey_answer(kind, script, locked)
        if locked:
            return {"type": "locked"}
        if kind == "logins":
            return {"type": "logins", "logins": script.get("logins", {}).get(host_of(request["url"]), [])}
        if kind == "fill":
            fill = script.get("fills", {}).get(request["id"])
            if fill is None:
                return {"type": "not-found"}
            answer = {"type": "fill", "username": fill["username"], "password": fill["password"]}
            if fill.get("totp"):
                answer["totp"] = fill["totp"]
            return answer
        if kind == "save":
            return {"type": script.get("save", "asked")}
        if kind == "vaults":
            return {"type": "vaults", "vaults": script.get("vaults", [])}
        if kind == "lock":
            return {"type": "locked"}
        return {"type": "error", "message": "this hub has no answer to %s" % kind}

    def passkey_answer(self, kind, script, locked):
        if kind == "passkey-cancel":
            return {"type": "cancelled"}
        if locked:
            return {"type": "locked"}
        if kind == "passkeys":
            return {"type": "passkeys", "passkeys": script.get("passkeys", [])}
        return {"type": "passkey-declined"}

    def serve(self, conn):
        with conn:
            while True:
                head = read_exactly(conn, FRAME.size)
                if head is None:
                    return
                (length,) = FRAME.unpack(head)
                if length > LIMIT:
                    return
                payload = read_exactly(conn, length)
                if payload is None:
                    return
                try:
                    request = json.loads(payload.decode("utf-8"))
                    if not isinstance(request, dict) or not isinstance(request.get("type"), str):
                        raise ValueError("no type")
                except ValueError as e:
                    self.log({"undecodable": payload.decode("utf-8", "replace")})
                    answer = {"type": "error", "message": "not a request: %s" % e}
                else:
                    entry = {"request": request, "bytes": payload.decode("utf-8")}
                    if request["type"] == "pair":
                        entry["code"] = pairing_code(request.get("token"))
                    self.log(entry)
                    steps = self.script().get("frames", {}).get(request["type"])
                    if steps is not None:
                        if not self.play(conn, steps):
                            return
                        continue
                    try:
                        answer = self.answer(request)
                    except (KeyError, TypeError, AttributeError) as e:
                        answer = {"type": "error", "message": "not a request: %r" % e}
                body = json.dumps(answer, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
                conn.sendall(FRAME.pack(len(body)) + body)


    def play(self, conn, steps):
        """Sends scripted frames; False once the connection is to end."""
        for step in steps:
            if "answer" in step:
                body = encode(step["answer"])
                if "pad_to" in step:
                    padded = dict(step["answer"], pad="")
                    room = step["pad_to"] - len(encode(padded))
                    body = encode(dict(padded, pad="x" * room))
                conn.sendall(FRAME.pack(len(body)) + body)
            elif "raw" in step:
                body = step["raw"].encode("utf-8")
                conn.sendall(FRAME.pack(len(body)) + body)
            elif "length" in step:
                conn.sendall(FRAME.pack(step["length"]))
            elif "sleep" in step:
                time.sleep(step["sleep"])
            elif step.get("silence"):
                while conn.recv(4096):
                    pass
                return False
            elif step.get("close"):
                return False
        return True


def encode(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def host_of(url):
    return urlsplit(url).netloc.rsplit("@", 1)[-1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--socket")
    args = parser.parse_args()
    path = args.socket
    if path is None:
        runtime = os.environ.get("XDG_RUNTIME_DIR")
        if not runtime:
            sys.exit("scripted_hub: XDG_RUNTIME_DIR is not set")
        path = os.path.join(runtime, "tovarn", "pass.sock")
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    if os.path.lexists(path):
        os.unlink(path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    os.chmod(path, 0o600)
    listener.listen()
    hub = Hub(args.script, args.log)
    print("ready", flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=hub.serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
