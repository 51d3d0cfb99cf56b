#!/usr/bin/python3
"""Reads and writes stored note bodies with PyNaCl, struct and hmac, from the byte layouts alone.

Usage: notes_peer.py FOLDER GENERATION KEY_HEX PADLOCK_PUBLIC_HEX

FOLDER holds bodies sealed by the C++ side under the key of GENERATION with the private-notes
label, each with its item id in hex in the .id file beside it: note.bin (the note below) and
pad0.bin, pad252.bin, pad253.bin (records of 0, 252 and 253 bytes 0x5A). Then this writes, for
the C++ side to open: py_note.bin and py_folder.bin sealed the same way, and py_sent.bin, a note
locked into the padlock whose public key is given, with the sent-notes version 2 label. Exits 0
when every check holds, else 1 with the reason on standard error.
"""

import hashlib
import hmac
import os
import struct
import sys

import nacl.bindings as nb

# The labels, byte for byte.
PRIVATE_NOTE = b"tovarn:note-entry:1"
SENT_NOTE_V2 = b"tovarn:sent-notes:2"
assert len(PRIVATE_NOTE) == 19 and len(SENT_NOTE_V2) == 19

SEALED = 0x80
LOCKED = 0x81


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

    def id_option(self):
        tag = self.u8()
        check(tag in (0, 1), "option tag")
        return self.take(16) if tag == 1 else None


def read_body(folder, name):
    with open(os.path.join(folder, name + ".bin"), "rb") as f:
        body = f.read()
    with open(os.path.join(folder, name + ".id"), encoding="ascii") as f:
        item_id = bytes.fromhex(f.read().strip())
    return body, item_id


def write_body(folder, name, body, item_id):
    with open(os.path.join(folder, name + ".bin"), "wb") as f:
        f.write(body)
    with open(os.path.join(folder, name + ".id"), "w", encoding="ascii") as f:
        f.write(item_id.hex())


def unpad(padded):
    check(len(padded) % 256 == 0, "padded to a multiple of 256")
    (length,) = struct.unpack_from("<I", padded)
    check(4 + length <= len(padded), "record length")
    check(padded[4 + length:] == bytes(len(padded) - 4 - length), "zero padding")
    check(len(padded) - 4 - length < 256, "the smallest padding")
    return padded[4:4 + length]


def open_body(body, generation, key, item_id):
    check(body[0] == SEALED, "marker byte")
    sealed = body[1:]
    check(sealed[0] == 1, "sealed item format")
    (sealed_generation,) = struct.unpack_from("<I", sealed, 1)
    check(sealed_generation == generation, "generation")
    nonce = sealed[5:29]
    (n,) = struct.unpack_from("<I", sealed, 29)
    check(len(sealed) == 33 + n, "sealed item length")
    ad = PRIVATE_NOTE + item_id + u32(generation)
    return nb.crypto_aead_xchacha20poly1305_ietf_decrypt(sealed[33:], ad, nonce, key)


def pad(record):
    padded = u32(len(record)) + record
    return padded + bytes(-len(padded) % 256)


def seal_body(generation, key, item_id, record):
    nonce = os.urandom(24)
    ad = PRIVATE_NOTE + item_id + u32(generation)
    ciphertext = nb.crypto_aead_xchacha20poly1305_ietf_encrypt(pad(record), ad, nonce, key)
    return bytes([SEALED, 1]) + u32(generation) + nonce + u32(len(ciphertext)) + ciphertext


def hkdf_sha256(salt, ikm, info):
    prk = hmac.new(salt, ikm, hashlib.sha256).digest()
    return hmac.new(prk, info + b"\x01", hashlib.sha256).digest()


def lock_body(recipient, item_id, record):
    ephemeral = os.urandom(32)
    ephemeral_public = nb.crypto_scalarmult_base(ephemeral)
    shared = nb.crypto_scalarmult(ephemeral, recipient)
    key = hkdf_sha256(ephemeral_public + recipient, shared, SENT_NOTE_V2)
    nonce = os.urandom(24)
    ad = SENT_NOTE_V2 + recipient + item_id
    ciphertext = nb.crypto_aead_xchacha20poly1305_ietf_encrypt(pad(record), ad, nonce, key)
    return bytes([LOCKED, 1]) + ephemeral_public + nonce + ciphertext


def note_record(text, tags, folder, extra, created, modified):
    out = bytes([3]) + text_field(text) + u32(len(tags))
    for tag in tags:
        out += text_field(tag)
    out += bytes([0]) if folder is None else bytes([1]) + folder
    return out + text_field(extra) + struct.pack("<QQ", created, modified)


def main(folder, generation, key_hex, padlock_hex):
    generation = int(generation)
    key = bytes.fromhex(key_hex)
    recipient = bytes.fromhex(padlock_hex)

    body, item_id = read_body(folder, "note")
    r = Reader(unpad(open_body(body, generation, key, item_id)))
    # Mirrored in the C++ test that sealed it.
    check(r.u8() == 3, "kind 3")
    check(r.text() == "naïve note\n## Title", "text")
    check([r.text() for _ in range(r.u32())] == ["ä", "b"], "tags")
    check(r.id_option() == bytes([0x11] * 16), "folder")
    check(r.text() == "keep\x00me", "extra")
    check(r.u64() == 1712345678000, "created")
    check(r.u64() == 1712345678999, "modified")
    check(r.at == len(r.data), "nothing after modified")

    for size, total in ((0, 256), (252, 256), (253, 512)):
        body, item_id = read_body(folder, "pad%d" % size)
        padded = open_body(body, generation, key, item_id)
        check(len(padded) == total, "a %d-byte record pads to %d" % (size, total))
        check(unpad(padded) == bytes([0x5A] * size), "the %d-byte record" % size)

    # Mirrored in the C++ test that opens these.
    made = {
        "py_note": (seal_body, note_record("from python\nline", ["py", "ž"], None, "x", 7, 8)),
        "py_folder": (seal_body, bytes([16]) + text_field("Inbox") + bytes([1]) +
                      bytes(range(16)) + struct.pack("<Q", 99)),
        "py_sent": (lambda g, k, i, rec: lock_body(recipient, i, rec),
                    note_record("sent from python", ["alice"], None, "", 5, 6)),
    }
    for name, (seal, record) in made.items():
        new_id = os.urandom(16)
        write_body(folder, name, seal(generation, key, new_id, record), new_id)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(*sys.argv[1:]))
    except Failed as e:
        print("notes_peer: check failed: " + str(e), file=sys.stderr)
        sys.exit(1)
    except Exception as e:  # a refusal by the libraries: a tag that does not verify, ...
        print("notes_peer: " + type(e).__name__ + ": " + str(e), file=sys.stderr)
        sys.exit(1)
