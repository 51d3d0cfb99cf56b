#!/usr/bin/python3
"""Reads the live notes of a notes.db with Python's sqlite3 and PyNaCl, from the byte layouts alone.

Usage: read_notes.py NOTES_DB NAMESPACE LABEL GENERATION KEY_HEX

Every live row of NAMESPACE must be a 0x80 body: a SealedItem (format 1, u32 generation, 24-byte
nonce, u32 length, XChaCha20-Poly1305 ciphertext) under the key of GENERATION, whose associated
data is LABEL, the 16-byte item id and the u32 generation; inside, a u32 length, the record and
zeros to a multiple of 256. Prints one line per row, in id order: the id in hex, the record's
kind and its text (a note's text or a folder's name) as a Python literal. Exits 0 when every
row opens, else 1 with the reason on standard error.
"""

import sqlite3
import struct
import sys

import nacl.bindings as nb


class Failed(Exception):
    pass


def check(ok, what):
    if not ok:
        raise Failed(what)


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, n):
        check(self.at + n <= len(self.data), "cut short")
        out = self.data[self.at:self.at + n]
        self.at += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def text(self):
        return self.take(self.u32()).decode("utf-8")


def open_body(body, item_id, label, generation, key):
    check(len(body) > 0 and body[0] == 0x80, "body does not begin with 0x80")
    r = Reader(body[1:])
    check(r.u8() == 1, "SealedItem format is not 1")
    gen = r.u32()
    check(gen == generation, "sealed under generation %d" % gen)
    nonce = r.take(24)
    ciphertext = r.take(r.u32())
    check(r.at == len(r.data), "bytes after the ciphertext")
    ad = label + item_id + struct.pack("<I", gen)
    padded = nb.crypto_aead_xchacha20poly1305_ietf_decrypt(ciphertext, ad, nonce, key)
    check(len(padded) % 256 == 0, "padded length %d" % len(padded))
    p = Reader(padded)
    n = p.u32()
    record = p.take(n)
    check(all(b == 0 for b in padded[4 + n:]), "padding is not zeros")
    rec = Reader(record)
    kind = rec.u8()
    check(kind in (3, 16), "record kind %d" % kind)
    return kind, rec.text()


def main():
    db, namespace, label, generation, key_hex = sys.argv[1:6]
    key = bytes.fromhex(key_hex)
    con = sqlite3.connect(db)
    rows = con.execute(
        "SELECT id, body FROM items WHERE namespace = ? AND deleted = 0 ORDER BY id",
        (namespace,)).fetchall()
    for item_id, body in rows:
        kind, text = open_body(bytes(body), bytes(item_id), label.encode("ascii"),
                               int(generation), key)
        print(bytes(item_id).hex(), kind, repr(text))


if __name__ == "__main__":
    try:
        main()
    except Failed as e:
        print("read_notes.py: %s" % e, file=sys.stderr)
        sys.exit(1)
