#!/usr/bin/python3
"""A server that answers one connection from a script, for replies no honest server sends.

    scripted_server.py PEER_DIR SCRIPT_JSON

SCRIPT_JSON: {"hello": MESSAGE or "close", "replies": [MESSAGE or "close", ...]}, messages in
the form of tovarn_peer.messages, with {"hex": "..."} for bytes. With "trickle": {"at": "handshake",
"hello" or "reply", "gap": SECONDS}, that part (the second handshake message, the greeting or the
first reply) goes out one byte every SECONDS, and nothing follows it. Prints {"port",
"public_key"} once listening, then one {"request": KIND} line per request received. Ends when the
client closes, after a "close", or "timeout" seconds (30 unless given) after start.
"""
import json
import socket
import sys
import time

sys.path.insert(0, sys.argv[1])
from tovarn_peer import channel as ch  # noqa: E402
from tovarn_peer import messages, noise  # noqa: E402


def decode(value):
    if isinstance(value, dict):
        if set(value) == {"hex"}:
            return bytes.fromhex(value["hex"])
        return {k: decode(v) for k, v in value.items()}
    if isinstance(value, list):
        return [decode(v) for v in value]
    return value


def say(obj):
    print(json.dumps(obj), flush=True)


def trickle(sock, data, gap):
    for i in range(len(data)):
        sock.sendall(data[i : i + 1])
        time.sleep(gap)


def main():
    script = json.loads(sys.argv[2])
    slow = script.get("trickle", {})
    timeout = script.get("timeout", 30)
    secret = noise.generate_secret()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(timeout)
    say({"port": listener.getsockname()[1], "public_key": noise.public_key(secret).hex()})
    sock, _ = listener.accept()
    sock.settimeout(timeout)
    try:
        responder = ch.Responder(sock, secret)
        responder.read_first()
        if slow.get("at") == "handshake":
            trickle(sock, responder.second_frame(), slow["gap"])
            return
        sock.sendall(responder.second_frame())
        channel = responder.read_third()
        if script["hello"] == "close":
            return
        hello = messages.HELLO.encode_message(decode(script["hello"]))
        if slow.get("at") == "hello":
            trickle(sock, b"".join(channel.encrypt_frames(hello)), slow["gap"])
            return
        channel.send(hello)
        for reply in script["replies"]:
            body = channel.receive()
            if body is None:
                return
            say({"request": messages.REQUEST.decode_message(body)["kind"]})
            if reply == "close":
                return
            answer = messages.RESPONSE.encode_message(decode(reply))
            if slow.get("at") == "reply":
                trickle(sock, b"".join(channel.encrypt_frames(answer)), slow["gap"])
                return
            channel.send(answer)
        while channel.receive() is not None:
            pass
    except (ch.ChannelError, noise.NoiseError, OSError) as exc:
        say({"error": str(exc)})
    finally:
        sock.close()


if __name__ == "__main__":
    main()
