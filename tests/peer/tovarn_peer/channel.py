"""Frames and the encrypted channel on top of the Noise transport, for both roles.

Wire layers: a frame is a u32 little-endian length and at most 65535 bytes; each frame
holds one Noise message; a channel message is a u32 little-endian length L and L bytes,
cut into pieces of at most 65519 bytes, each encrypted as one transport message.
"""

import struct

from . import noise

# The 8-byte prologue that both sides mix into the handshake.
PROLOGUE = b"TOVARN/1"

MAX_FRAME = 65535
TAG_LEN = 16
MAX_PIECE = MAX_FRAME - TAG_LEN  # 65519
MAX_MESSAGE = 64 * 1024 * 1024


class ChannelError(Exception):
    """The conversation cannot go on."""


class Truncated(ChannelError):
    def __init__(self, what="peer closed the connection unexpectedly"):
        super().__init__(what)


class FrameTooLarge(ChannelError):
    pass


class ProtocolViolation(ChannelError):
    def __init__(self, what):
        super().__init__(f"protocol violation: {what}")
        self.what = what


class MessageTooLarge(ChannelError):
    def __init__(self, length):
        super().__init__(f"message of {length} bytes exceeds the limit of {MAX_MESSAGE}")
        self.length = length


class KeyMismatch(ChannelError):
    def __init__(self, pinned, presented):
        super().__init__(
            f"server presented key {presented.hex()}, but {pinned.hex()} is pinned for it")
        self.pinned, self.presented = pinned, presented


def _read_exact(sock, n, started):
    """n bytes, or None at a clean end before the first byte when not started."""
    chunks = []
    got = 0
    while got < n:
        chunk = sock.recv(min(n - got, 1 << 20))
        if not chunk:
            if got == 0 and not started:
                return None
            raise Truncated("stream ended in the middle of a frame")
        chunks.append(chunk)
        got += len(chunk)
    return b"".join(chunks)


def read_frame(sock, limit=MAX_FRAME):
    """One frame's payload, or None when the stream ended cleanly before it."""
    head = _read_exact(sock, 4, started=False)
    if head is None:
        return None
    (length,) = struct.unpack("<I", head)
    if length > limit:
        raise FrameTooLarge(f"frame of {length} bytes exceeds the limit of {limit}")
    if length == 0:
        return b""
    return _read_exact(sock, length, started=True)


def frame(payload):
    return struct.pack("<I", len(payload)) + payload


class Channel:
    """An open channel: one cipher state for each direction."""

    def __init__(self, sock, send_cipher, recv_cipher, remote_static):
        self.sock = sock
        self.send_cipher = send_cipher
        self.recv_cipher = recv_cipher
        self.remote_static = remote_static
        self.frames_sent = 0
        self.frames_received = 0

    def encrypt_frames(self, body):
        """The frames (length included) that carry body, in order."""
        if len(body) > MAX_MESSAGE:
            raise MessageTooLarge(len(body))
        plain = memoryview(struct.pack("<I", len(body)) + bytes(body))
        frames = []
        for start in range(0, len(plain), MAX_PIECE):
            ciphertext = self.send_cipher.encrypt(b"", plain[start:start + MAX_PIECE])
            frames.append(frame(ciphertext))
        return frames

    def send(self, body):
        frames = self.encrypt_frames(body)
        self.sock.sendall(b"".join(frames))
        self.frames_sent += len(frames)

    def _decrypt(self, payload):
        self.frames_received += 1
        try:
            return self.recv_cipher.decrypt(b"", payload)
        except noise.NoiseError as exc:
            raise ChannelError("noise handshake or decryption failed") from exc

    def receive(self):
        """One message body, or None when the peer ended the stream between messages."""
        payload = read_frame(self.sock)
        if payload is None:
            return None
        chunk = self._decrypt(payload)
        if len(chunk) < 4:
            raise ProtocolViolation("first chunk shorter than the length header")
        (total,) = struct.unpack("<I", chunk[:4])
        if total > MAX_MESSAGE:
            raise MessageTooLarge(total)
        body = bytearray(chunk[4:])
        while len(body) < total:
            payload = read_frame(self.sock)
            if payload is None:
                raise Truncated()
            body += self._decrypt(payload)
        if len(body) > total:
            raise ProtocolViolation("message longer than its length header")
        return bytes(body)


def _read_handshake_frame(sock):
    payload = read_frame(sock)
    if payload is None:
        raise Truncated()
    return payload


def _read_handshake_message(state, payload):
    try:
        return state.read_message(payload)
    except noise.NoiseError as exc:
        raise ChannelError("noise handshake or decryption failed") from exc


class Responder:
    """The server's side of the handshake, in steps so that faults can be put between them."""

    def __init__(self, sock, static_secret, prologue=PROLOGUE):
        self.sock = sock
        self.state = noise.HandshakeState(False, static_secret, prologue)

    def read_first(self):
        payload = _read_handshake_message(self.state, _read_handshake_frame(self.sock))
        if payload:
            raise ProtocolViolation("unexpected handshake payload")

    def second_frame(self, payload=b""):
        """The second handshake message as a frame, to be written by the caller."""
        return frame(self.state.write_message(payload))

    def read_third(self):
        payload = _read_handshake_message(self.state, _read_handshake_frame(self.sock))
        if payload:
            raise ProtocolViolation("unexpected handshake payload")
        send_cipher, recv_cipher = self.state.transport()
        return Channel(self.sock, send_cipher, recv_cipher, self.state.rs)


def initiate(sock, static_secret, pinned=None, prologue=PROLOGUE):
    """The device's side of the handshake; returns the open Channel."""
    state = noise.HandshakeState(True, static_secret, prologue)
    sock.sendall(frame(state.write_message(b"")))
    payload = _read_handshake_message(state, _read_handshake_frame(sock))
    if payload:
        raise ProtocolViolation("unexpected handshake payload")
    presented = state.rs
    if pinned is not None and pinned != presented:
        raise KeyMismatch(pinned, presented)
    sock.sendall(frame(state.write_message(b"")))
    send_cipher, recv_cipher = state.transport()
    return Channel(sock, send_cipher, recv_cipher, presented)
