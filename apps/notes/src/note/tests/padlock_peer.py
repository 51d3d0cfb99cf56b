"""The other side of a note sent into a padlock, from the byte layout alone (PyNaCl, hashlib, hmac).

  padlock_peer.py keypair DIR        writes DIR/secret.key and DIR/public.key (32 bytes each)
  padlock_peer.py open DIR ID_HEX    opens DIR/body.bin with the secret key for item ID_HEX and
                                     prints the note's text and tags, one per line
"""
import hashlib
import hmac
import os
import struct
import sys

import nacl.bindings as nb

SENT_NOTE_LABEL = b"tovarn:sent-notes:2"


def hkdf_sha256(salt, ikm, info, length=32):
    prk = hmac.new(salt, ikm, hashlib.sha256).digest()
    out, block, counter = b"", b"", 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([counter]), hashlib.sha256).digest()
        out += block
        counter += 1
    return out[:length]


def read_text(data, at):
    (length,) = struct.unpack_from("<I", data, at)
    at += 4
    return data[at:at + length].decode("utf-8"), at + length


def open_body(folder, item_id):
    secret = open(os.path.join(folder, "secret.key"), "rb").read()
    public = open(os.path.join(folder, "public.key"), "rb").read()
    body = open(os.path.join(folder, "body.bin"), "rb").read()
    assert body[0] == 0x81, "not a locked body"
    lock = body[1:]
    assert lock[0] == 1, "unknown lock format"
    ephemeral, nonce, ciphertext = lock[1:33], lock[33:57], lock[57:]
    shared = nb.crypto_scalarmult(secret, ephemeral)
    key = hkdf_sha256(ephemeral + public, shared, SENT_NOTE_LABEL)
    ad = SENT_NOTE_LABEL + public + item_id
    padded = nb.crypto_aead_xchacha20poly1305_ietf_decrypt(ciphertext, ad, nonce, key)
    assert len(padded) % 256 == 0, "padding is not whole blocks"
    (length,) = struct.unpack_from("<I", padded, 0)
    record, zeros = padded[4:4 + length], padded[4 + length:]
    assert zeros == bytes(len(zeros)), "padding is not zero"
    assert record[0] == 3, "not a note record"
    text, at = read_text(record, 1)
    (count,) = struct.unpack_from("<I", record, at)
    at += 4
    tags = []
    for _ in range(count):
        tag, at = read_text(record, at)
        tags.append(tag)
    print(text)
    for tag in tags:
        print(tag)


def main():
    command, folder = sys.argv[1], sys.argv[2]
    if command == "keypair":
        secret = os.urandom(32)
        open(os.path.join(folder, "secret.key"), "wb").write(secret)
        open(os.path.join(folder, "public.key"), "wb").write(nb.crypto_scalarmult_base(secret))
    elif command == "open":
        open_body(folder, bytes.fromhex(sys.argv[3]))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
