#!/usr/bin/python3
"""Reads and writes stored clip bodies with PyNaCl and Python's sqlite3, from the byte layouts
alone.

Usage: clips_peer.py FOLDER GENERATION KEY_HEX TEXT COPIED_AT DEVICE

FOLDER/clips.db must hold exactly one clip, a text clip with these fields, unpinned, sealed
under the key of GENERATION. Then two clips sealed here under the same key are written for the
C++ side to open: FOLDER/py_rich.bin and FOLDER/py_picture.bin, each with its item id in hex in
the .id file beside it. Exits 0 when every check holds, else 1 with the reason on standard
error.
"""

import os
import sqlite3
import struct
import sys

import nacl.bindings as nb

# The clip label, byte for byte.
CLIP = b"tovarn:clip-entry:1"
assert len(CLIP) == 19

MARKER = 0x80


class Failed(Exception):
    pass


def check(ok, what):
    if not ok:
        raise Failed(what)


def u32(n):
    return struct.pack("<I", n)


def text_field(s):
    data = s.encode("utf-8")
    return u32(len(data)) + data


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, n):
        check(self.at + n <= len(self.data), "record cut short")
        out = self.data[self.at:self.at + n]
        self.at += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def text(self):
        return self.take(self.u32()).decode("utf-8")


def open_body(body, generation, key, item_id):
    check(body[0] == MARKER, "marker byte")
    sealed = body[1:]
    check(sealed[0] == 1, "sealed item format")
    (sealed_generation,) = struct.unpack_from("<I", sealed, 1)
    check(sealed_generation == generation, "generation")
    nonce = sealed[5:29]
    (n,) = struct.unpack_from("<I", sealed, 29)
    check(len(sealed) == 33 + n, "sealed item length")
    ad = CLIP + item_id + u32(generation)
    padded = nb.crypto_aead_xchacha20poly1305_ietf_decrypt(sealed[33:], ad, nonce, key)
    check(len(padded) % 256 == 0, "padded to a multiple of 256")
    (length,) = struct.unpack_from("<I", padded)
    check(4 + length <= len(padded), "record length")
    check(padded[4 + length:] == bytes(len(padded) - 4 - length), "zero padding")
    check(len(padded) - 4 - length < 256, "the smallest padding")
    return padded[4:4 + length]


def seal_body(generation, key, item_id, record):
    padded = u32(len(record)) + record
    padded += bytes(-len(padded) % 256)
    nonce = os.urandom(24)
    ad = CLIP + item_id + u32(generation)
    ciphertext = nb.crypto_aead_xchacha20poly1305_ietf_encrypt(padded, ad, nonce, key)
    return bytes([MARKER, 1]) + u32(generation) + nonce + u32(len(ciphertext)) + ciphertext


def record(tag, fields, copied_at, device, pinned):
    return bytes([1, tag]) + fields + struct.pack("<Q", copied_at) + text_field(device) + \
        bytes([pinned])


def main(folder, generation, key_hex, text, copied_at, device):
    generation = int(generation)
    key = bytes.fromhex(key_hex)
    db = sqlite3.connect(os.path.join(folder, "clips.db"))
    rows = db.execute("SELECT id, body FROM items WHERE namespace = 'clips'").fetchall()
    db.close()
    check(len(rows) == 1, "one clip in the store")
    item_id, body = rows[0]
    check(len(body) == 306, "a short clip's body is 306 bytes")

    r = Reader(open_body(body, generation, key, item_id))
    check(r.u8() == 1, "version 1")
    check(r.u8() == 0, "tag 0, a text clip")
    check(r.text() == text, "text")
    check(r.u64() == int(copied_at), "copied_at")
    check(r.text() == device, "device")
    check(r.u8() == 0, "not pinned")
    check(r.at == len(r.data), "nothing after pinned")

    # Mirrored in the C++ test that reads these.
    made = {
        "py_rich": record(1, text_field("naïve café") + text_field("<p>naïve café</p>"),
                          1712345678901, "python-peer", 1),
        "py_picture": record(2, u32(3) + u32(2) + u32(300) + bytes(range(256)) + bytes(44),
                             7, "", 0),
    }
    for name, rec in made.items():
        new_id = os.urandom(16)
        with open(os.path.join(folder, name + ".bin"), "wb") as f:
            f.write(seal_body(generation, key, new_id, rec))
        with open(os.path.join(folder, name + ".id"), "w", encoding="ascii") as f:
            f.write(new_id.hex())
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(*sys.argv[1:]))
    except Failed as e:
        print("clips_peer: check failed: " + str(e), file=sys.stderr)
        sys.exit(1)
    except Exception as e:  # a refusal by the libraries: a tag that does not verify, ...
        print("clips_peer: " + type(e).__name__ + ": " + str(e), file=sys.stderr)
        sys.exit(1)
