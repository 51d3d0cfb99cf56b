#!/usr/bin/python3
"""Reads and writes the vault's sealed formats with other libraries (PyNaCl for X25519,
XChaCha20-Poly1305 and Argon2id, cryptography for HKDF-SHA256), from the byte layouts alone.

Usage: vault_peer.py FOLDER

FOLDER/case.txt holds "name value" lines. The files the C++ side made there are opened and
checked; files for the C++ side to open are written next to them (py_*.bin). Exits 0 when every
check holds, else 1 with the reason on standard error.
"""

import os
import struct
import sys

import nacl.bindings as nb
import nacl.pwhash
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

# The associated-data labels, byte for byte.
KEY_ITEM = b"tovarn:key-item:1"
PRIVATE_ENTRY = b"tovarn:pass-entry:1"
KEYRING_COPY = b"tovarn:shared-keyring-copy:1"
SENT_NOTE_V2 = b"tovarn:sent-notes:2"

assert (len(KEY_ITEM), len(PRIVATE_ENTRY), len(KEYRING_COPY), len(SENT_NOTE_V2)) == (17, 19, 28, 19)


class Failed(Exception):
    pass


def check(ok, what):
    if not ok:
        raise Failed(what)


def u32(n):
    return struct.pack("<I", n)


def encode_keyring(keys):
    return u32(len(keys)) + b"".join(u32(g) + k for g, k in keys)


def decode_keyring(data):
    (count,) = struct.unpack_from("<I", data)
    check(len(data) == 4 + 36 * count, "keyring length")
    return [(struct.unpack_from("<I", data, 4 + 36 * i)[0], data[8 + 36 * i:40 + 36 * i])
            for i in range(count)]


def aead_open(key, nonce, ad, ciphertext):
    return nb.crypto_aead_xchacha20poly1305_ietf_decrypt(ciphertext, ad, nonce, key)


def aead_seal(key, ad, plain):
    nonce = os.urandom(24)
    return nonce, nb.crypto_aead_xchacha20poly1305_ietf_encrypt(plain, ad, nonce, key)


def padlock_key(ephemeral_public, recipient_public, shared, label):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=ephemeral_public + recipient_public,
                info=label).derive(shared)


def open_sealed_item(data, keys, label, item_id):
    check(data[0] == 1, "sealed item format")
    (generation,) = struct.unpack_from("<I", data, 1)
    nonce = data[5:29]
    (n,) = struct.unpack_from("<I", data, 29)
    check(len(data) == 33 + n, "sealed item length")
    key = dict(keys)[generation]
    return aead_open(key, nonce, label + item_id + u32(generation), data[33:])


def seal_item(keys, label, item_id, plain):
    generation, key = keys[-1]
    nonce, ciphertext = aead_seal(key, label + item_id + u32(generation), plain)
    return b"\x01" + u32(generation) + nonce + u32(len(ciphertext)) + ciphertext


def open_key_item(data, password):
    check(data[0] == 1 and data[1] == 1, "key item version and derivation")
    memory_kib, passes, lanes = struct.unpack_from("<III", data, 2)
    # libsodium's Argon2id runs one lane; the test asks for one.
    check(lanes == 1, "one lane")
    header = data[:30]
    salt = data[14:30]
    nonce = data[30:54]
    (n,) = struct.unpack_from("<I", data, 54)
    check(len(data) == 58 + n, "key item length")
    key = nacl.pwhash.argon2id.kdf(32, password, salt, opslimit=passes, memlimit=memory_kib * 1024)
    return decode_keyring(aead_open(key, nonce, KEY_ITEM + header, data[58:]))


def open_lock(data, secret, label, ad_tail):
    check(data[0] == 1 and len(data) >= 57 + 16, "lock format and length")
    ephemeral = data[1:33]
    nonce = data[33:57]
    public = nb.crypto_scalarmult_base(secret)
    shared = nb.crypto_scalarmult(secret, ephemeral)
    key = padlock_key(ephemeral, public, shared, label)
    return aead_open(key, nonce, label + public + ad_tail, data[57:])


def lock(recipient_public, label, ad_tail, plain):
    ephemeral_secret = os.urandom(32)
    ephemeral = nb.crypto_scalarmult_base(ephemeral_secret)
    shared = nb.crypto_scalarmult(ephemeral_secret, recipient_public)
    key = padlock_key(ephemeral, recipient_public, shared, label)
    nonce, ciphertext = aead_seal(key, label + recipient_public + ad_tail, plain)
    return b"\x01" + ephemeral + nonce + ciphertext


def main(folder):
    case = {}
    with open(os.path.join(folder, "case.txt"), encoding="utf-8") as f:
        for line in f:
            name, value = line.rstrip("\n").split(" ", 1)
            case[name] = value
    keys = [(int(g), bytes.fromhex(k)) for g, k in
            (entry.split(":") for entry in case["keyring"].split(","))]
    item_id = bytes.fromhex(case["id"])
    plain = bytes.fromhex(case["plain"])
    secret = bytes.fromhex(case["padlock_secret"])

    def read(name):
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()

    def write(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    check(open_sealed_item(read("sealed.bin"), keys, PRIVATE_ENTRY, item_id) == plain,
          "sealed item's plain text")
    check(open_key_item(read("keyfile.bin"), case["password"].encode()) == keys,
          "key item's keyring")
    generation = keys[-1][0]
    check(decode_keyring(open_lock(read("copy.bin"), secret, KEYRING_COPY, u32(generation)))
          == keys, "keyring copy")
    check(open_lock(read("locked.bin"), secret, SENT_NOTE_V2, item_id) == plain, "locked item")

    public = nb.crypto_scalarmult_base(secret)
    write("py_sealed.bin", seal_item(keys, PRIVATE_ENTRY, item_id, plain))
    write("py_copy.bin", lock(public, KEYRING_COPY, u32(generation), encode_keyring(keys)))
    write("py_locked.bin", lock(public, SENT_NOTE_V2, item_id, plain))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1]))
    except Failed as e:
        print("vault_peer: check failed: " + str(e), file=sys.stderr)
        sys.exit(1)
    except Exception as e:  # a refusal by the libraries: a tag that does not verify, ...
        print("vault_peer: " + type(e).__name__ + ": " + str(e), file=sys.stderr)
        sys.exit(1)
