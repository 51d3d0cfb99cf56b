#!/usr/bin/python3
"""A server that answers one connection from a script, for replies no honest server sends.

    scripted_server.py PEER_DIR SCRIPT_JSON

SCRIPT_JSON: {"hello": MESSAGE or "close", "replies": [MESSAGE or "close", ...]}, messages in
the form of tovarn_peer.messages, with {"hex": "..."} for bytes. Prints {"port", "public_key"}
once listening, then one {"request": KIND} line per request received. Ends when the client
closes, after a "close", or 30 seconds after start.
"""
import json
import socket
import sys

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


def main():
    script = json.loads(sys.argv[2])
    secret = noise.generate_secret()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(30)
    say({"port": listener.getsockname()[1], "public_key": noise.public_key(secret).hex()})
    sock, _ = listener.accept()
    sock.settimeout(30)
    try:
        responder = ch.Responder(sock, secret)
        responder.read_first()
        sock.sendall(responder.second_frame())
        channel = responder.read_third()
        if script["hello"] == "close":
            return
        channel.send(messages.HELLO.encode_message(decode(script["hello"])))
        for reply in script["replies"]:
            body = channel.receive()
            if body is None:
                return
            say({"request": messages.REQUEST.decode_message(body)["kind"]})
            if reply == "close":
                return
            channel.send(messages.RESPONSE.encode_message(decode(reply)))
        while channel.receive() is not None:
            pass
    except (ch.ChannelError, noise.NoiseError, OSError) as exc:
        say({"error": str(exc)})
    finally:
        sock.close()


if __name__ == "__main__":
    main()
