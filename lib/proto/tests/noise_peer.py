#!/usr/bin/python3
"""A server end of the channel written apart from the C++ code, on the dissononce Noise library.

Usage: noise_peer.py FD SECRET_HEX. Answers the handshake on the inherited socket FD with the
static key SECRET_HEX and the channel's prologue, then answers every message with a Names reply
describing what it received: the hex of the first 40 bytes, the length, the hex of the last 8,
and for a message of more than one frame as many "x" as it had bytes. Ends when the device
closes the connection.
"""
import socket
import struct
import sys

from dissononce.cipher.chachapoly import ChaChaPolyCipher
from dissononce.dh.x25519.private import PrivateKey
from dissononce.dh.x25519.x25519 import X25519DH
from dissononce.hash.blake2s import Blake2sHash
from dissononce.processing.handshakepatterns.interactive.XX import XXHandshakePattern
from dissononce.processing.impl.cipherstate import CipherState
from dissononce.processing.impl.handshakestate import HandshakeState
from dissononce.processing.impl.symmetricstate import SymmetricState

PROLOGUE = b"TOVARN/1"
MAX_PIECE = 65535 - 16


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None if not data else sys.exit("cut inside a frame")
        data += chunk
    return data


def read_frame(sock):
    header = read_exact(sock, 4)
    if header is None:
        return None
    (n,) = struct.unpack("<I", header)
    return read_exact(sock, n) if n else b""


def write_frame(sock, data):
    sock.sendall(struct.pack("<I", len(data)) + data)


def main():
    sock = socket.socket(fileno=int(sys.argv[1]))
    dh = X25519DH()
    static = dh.generate_keypair(PrivateKey(bytes.fromhex(sys.argv[2])))
    hs = HandshakeState(SymmetricState(CipherState(ChaChaPolyCipher()), Blake2sHash()), dh)
    hs.initialize(XXHandshakePattern(), False, PROLOGUE, s=static)

    payload = bytearray()
    hs.read_message(read_frame(sock), payload)
    assert not payload
    message = bytearray()
    hs.write_message(b"", message)
    write_frame(sock, bytes(message))
    receiving, sending = hs.read_message(read_frame(sock), payload)
    assert not payload

    def send(body):
        plain = struct.pack("<I", len(body)) + body
        for at in range(0, len(plain), MAX_PIECE):
            write_frame(sock, sending.encrypt_with_ad(b"", plain[at:at + MAX_PIECE]))

    while True:
        frame = read_frame(sock)
        if frame is None:
            return
        plain = receiving.decrypt_with_ad(b"", frame)
        (total,) = struct.unpack("<I", plain[:4])
        body = plain[4:]
        while len(body) < total:
            body += receiving.decrypt_with_ad(b"", read_frame(sock))
        assert len(body) == total
        names = [body[:40].hex().encode(), str(len(body)).encode(), body[-8:].hex().encode()]
        if len(body) > MAX_PIECE:
            names.append(b"x" * len(body))
        reply = b"\x0b" + struct.pack("<I", len(names))
        for name in names:
            reply += struct.pack("<I", len(name)) + name
        send(reply)


if __name__ == "__main__":
    main()
