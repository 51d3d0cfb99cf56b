"""The KDBX 4 fixtures made with pykeepass: Argon2d and Argon2id, AES-256 and ChaCha20, and one
database per key-file kind. Run by make.sh with /usr/bin/python3."""
import os
import sys

from pykeepass import create_database
from pykeepass.kdbx_parsing.kdbx4 import kdf_uuids

OUT = sys.argv[1]
PASSWORD = "correct horse"


def small_kdf(kp, kind="argon2", cipher="aes256", memory=1 << 20):
    header = kp.kdbx.header.value.dynamic_header
    params = header.kdf_parameters.data.dict
    params["$UUID"].value = kdf_uuids[kind]
    params["M"].value = memory
    params["I"].value = 2
    params["P"].value = 2
    header.cipher_id.data = cipher
    if cipher == "chacha20":
        header.encryption_iv.data = os.urandom(12)
    # The header is written from its raw bytes while they are kept; drop them so it is rebuilt.
    del kp.kdbx.header["data"]


def protect(entry, key):
    entry._element.xpath('String/Key[text()="%s"]/../Value' % key)[0].set("Protected", "True")


def rich(path, kind, cipher):
    kp = create_database(path, password=PASSWORD)
    small_kdf(kp, kind, cipher)
    root = kp.root_group
    mail = kp.add_entry(root, "Mail", "me@example.com", "old-mail-pass",
                        url="https://mail.example.com", notes="Inbox notes", tags=["work", "mail"])
    mail.save_history()
    mail.password = "mail-pass"
    mail.set_custom_property("Recovery", "code 1234")
    protect(mail, "Recovery")

    banking = kp.add_group(root, "Banking")
    cards = kp.add_group(banking, "Cards")
    bank = kp.add_entry(banking, "Bank", "acct", "bank-pw")
    bank.set_custom_property("KP2A_URL_2", "https://two.example")
    bank.set_custom_property("KP2A_URL_10", "https://ten.example")
    bank.otp = "otpauth://totp/Bank?secret=JBSWY3DPEHPK3PXP"
    bank.add_attachment(kp.add_binary(b"hello"), "a.txt")

    visa = kp.add_entry(cards, "Visa", "card", "1234", tags=["pay"])
    visa.otp = "JBSWY3DPEHPK3PXP"
    protect(visa, "otp")
    visa.set_custom_property("OTP", "not a key")
    visa.set_custom_property("Empty", "")
    visa.add_attachment(kp.add_binary(b"one"), "b.txt")
    visa.add_attachment(kp.add_binary(b"two"), "c.txt")

    old = kp.add_entry(root, "Old", "", "gone")
    old.add_attachment(kp.add_binary(b"three"), "d.txt")
    stale = kp.add_group(root, "Stale")
    kp.add_entry(stale, "Stale one", "", "")
    deeper = kp.add_group(stale, "Deeper")
    kp.add_entry(deeper, "Stale two", "", "")
    kp.trash_entry(old)
    kp.trash_group(stale)
    kp.save()


def keyed(path, keyfile, password=PASSWORD, memory=1 << 20):
    kp = create_database(path, password=password, keyfile=keyfile)
    small_kdf(kp, memory=memory)
    kp.add_entry(kp.root_group, "Keyed", "user", "pw")
    kp.save()


def main():
    rich(os.path.join(OUT, "kdbx4-argon2d-aes.kdbx"), "argon2", "aes256")
    rich(os.path.join(OUT, "kdbx4-argon2id-chacha20.kdbx"), "argon2id", "chacha20")
    with open(os.path.join(OUT, "raw32.key"), "wb") as f:
        f.write(bytes(range(0x41, 0x61)))
    with open(os.path.join(OUT, "hex64.key"), "wb") as f:
        f.write(b"0123456789abcdef" * 4)
    with open(os.path.join(OUT, "other.key"), "wb") as f:
        f.write(b"any file at all is a key file\n")
    for name in ["raw32.key", "hex64.key", "other.key", "xml10.key"]:
        keyed(os.path.join(OUT, "keyed-" + name.replace(".key", ".kdbx")),
              os.path.join(OUT, name))
    keyed(os.path.join(OUT, "keyed-keyfile-only.kdbx"), os.path.join(OUT, "other.key"), None)
    # For bench/import_kdbx_bench.cpp: Argon2d with 64 MiB, 2 passes, 2 lanes.
    keyed(os.path.join(OUT, "bench-argon2d-64mib.kdbx"), None, memory=64 << 20)


main()
