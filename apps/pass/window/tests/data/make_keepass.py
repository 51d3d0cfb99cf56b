"""KeePass databases for the import dialog's tests, made with pykeepass: one opened by a
password, one by a key file alone, one by both. Key derivation is kept small so the tests stay
fast. usage: /usr/bin/python3 make_keepass.py OUT_DIR"""
import os
import sys

from pykeepass import create_database
from pykeepass.kdbx_parsing.kdbx4 import kdf_uuids

PASSWORD = "db pass"


def small_kdf(kp):
    params = kp.kdbx.header.value.dynamic_header.kdf_parameters.data.dict
    params["$UUID"].value = kdf_uuids["argon2"]
    params["M"].value = 1 << 20
    params["I"].value = 2
    params["P"].value = 1
    # The header is written from its raw bytes while they are kept; drop them so it is rebuilt.
    del kp.kdbx.header["data"]


def make(path, password, keyfile):
    kp = create_database(path, password=password, keyfile=keyfile)
    small_kdf(kp)
    kp.add_entry(kp.root_group, "Router", "admin", "router-pass", url="http://192.168.1.1")
    kp.add_entry(kp.root_group, "Shop", "ann", "shop-pass", url="https://shop.example.com")
    kp.save()


def main():
    out = sys.argv[1]
    key = os.path.join(out, "db.key")
    with open(key, "wb") as f:
        f.write(bytes(range(0x41, 0x61)))  # 32 raw bytes, used as they are
    make(os.path.join(out, "password.kdbx"), PASSWORD, None)
    make(os.path.join(out, "keyfile.kdbx"), None, key)
    make(os.path.join(out, "both.kdbx"), PASSWORD, key)


main()
