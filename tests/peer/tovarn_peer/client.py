"""A device's side of the protocol, for the server's own tests: connect, handshake as
initiator, read the greeting, and one request and reply at a time."""

import socket

from . import channel as ch
from . import invite as invite_code
from . import noise
from .messages import HELLO, REQUEST, RESPONSE


class ServerError(Exception):
    """The server answered with Error."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


class Closed(Exception):
    """The server ended the conversation instead of answering."""


def split_address(address):
    host, _, port = address.rpartition(":")
    return host, int(port)


class Device:
    """A device: its static key pair."""

    def __init__(self, secret=None):
        self.secret = secret or noise.generate_secret()
        self.public = noise.public_key(self.secret)

    def connect(self, address, pinned=None, prologue=ch.PROLOGUE, timeout=10.0):
        return Client(address, self.secret, pinned, prologue, timeout)

    def redeem(self, code, device_name):
        """Joins with an invite code: (user, device) as the server admitted them."""
        address, server_key, _, secret = invite_code.parse_code(code)
        with self.connect(address, pinned=server_key) as client:
            if client.hello["kind"] != "UnknownDevice":
                raise AssertionError(f"greeting {client.hello}")
            reply = client.call({"kind": "Redeem", "secret": secret,
                                 "device_name": device_name}, "Redeemed")
            return reply["user"], reply["device"]


class Client:
    def __init__(self, address, secret, pinned, prologue, timeout):
        self.sock = socket.create_connection(split_address(address), timeout=timeout)
        try:
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.channel = ch.initiate(self.sock, secret, pinned, prologue)
            body = self.channel.receive()
            if body is None:
                raise Closed("the server closed the connection")
            self.hello = HELLO.decode_message(body)
        except BaseException:
            self.sock.close()
            raise
        self.server_key = self.channel.remote_static
        self.next_nonce = 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.sock.close()

    @property
    def who(self):
        return self.hello.get("who")

    def send(self, request):
        self.channel.send(REQUEST.encode_message(request))

    def receive(self):
        body = self.channel.receive()
        if body is None:
            raise Closed("the server closed the connection")
        return RESPONSE.decode_message(body)

    def request(self, request):
        """The server's reply to request, whatever its kind."""
        self.send(request)
        return self.receive()

    def call(self, request, expected):
        """The reply, which must be of the expected kind; Error raises ServerError."""
        reply = self.request(request)
        if reply["kind"] == "Error":
            raise ServerError(reply["message"])
        if reply["kind"] != expected:
            raise AssertionError(f"expected {expected}, got {reply}")
        return reply

    # shorthands for the tests

    def ping(self):
        nonce = self.next_nonce
        self.next_nonce += 1
        return self.call({"kind": "Ping", "nonce": nonce}, "Pong")["nonce"] == nonce

    def push(self, namespace, changes, shared=False):
        kind = "PushShared" if shared else "Push"
        reply = self.call({"kind": kind, "namespace": namespace, "changes": changes},
                          "PushResults")
        return reply["results"]

    def pull(self, namespace, since, shared=False):
        kind = "PullShared" if shared else "Pull"
        return self.call({"kind": kind, "namespace": namespace, "since": since}, "Items")

    def pull_all(self, namespace, since=0, shared=False, limit=1000):
        items = []
        for _ in range(limit):
            page = self.pull(namespace, since, shared)
            items += page["items"]
            since = page["seq"]
            if not page["more"]:
                return items, since
        raise AssertionError("the server kept answering more")

    def done(self, request):
        self.call(request, "Done")
