"""Invite codes: "tovarn1-" and the lower-case Base32 text (no padding) of the payload
(version 1, address, server key, server name, 16-byte secret)."""

import base64

from .codec import STR, U8, Fixed, Reader

PREFIX = "tovarn1-"


def make_code(address, server_key, name, secret):
    out = bytearray()
    U8.encode(out, 1)
    STR.encode(out, address)
    out += server_key
    STR.encode(out, name)
    out += secret
    return PREFIX + base64.b32encode(bytes(out)).decode("ascii").rstrip("=").lower()


def parse_code(code):
    """(address, server_key, name, secret) of a code; ValueError when it is not one."""
    text = "".join(code.split()).lower()
    if len(text) <= len(PREFIX) or not text.startswith(PREFIX):
        raise ValueError("not a tovarn invite code")
    body = text[len(PREFIX):].upper()
    payload = base64.b32decode(body + "=" * (-len(body) % 8))
    reader = Reader(payload)
    if U8.decode(reader) != 1:
        raise ValueError("unknown invite code format")
    address = STR.decode(reader)
    server_key = Fixed(32).decode(reader)
    name = STR.decode(reader)
    secret = Fixed(16).decode(reader)
    reader.finish()
    return address, server_key, name, secret
