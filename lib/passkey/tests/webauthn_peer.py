#!/usr/bin/python3
"""Checks a new credential and an assertion the way a relying party would, with python-fido2 and
cryptography. Arguments (hex): attestation object, public key DER, credential id, create client
data, assertion authenticator data, assertion client data, signature; then the rp id and the
origin. Prints "ok" or fails with the reason."""

import hashlib
import json
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from fido2.cose import ES256, CoseKey
from fido2.ctap2 import AttestationObject, AuthenticatorData


def check(cond, what):
    if not cond:
        sys.exit("failed: " + what)


def main():
    att_raw, der, cred_id, create_cd, get_ad, get_cd, sig = (bytes.fromhex(a) for a in sys.argv[1:8])
    rp_id, origin = sys.argv[8], sys.argv[9]
    rp_hash = hashlib.sha256(rp_id.encode()).digest()

    att = AttestationObject(att_raw)
    check(len(att_raw) == 178, "attestation object is %d bytes" % len(att_raw))
    check(att.fmt == "none", "fmt " + repr(att.fmt))
    check(att.att_statement == {}, "attStmt not empty")
    ad = att.auth_data
    check(len(ad) == 148, "authenticator data is %d bytes" % len(ad))
    check(ad.flags == 0x5D, "flags 0x%02x" % ad.flags)
    check(ad.rp_id_hash == rp_hash, "rp id hash")
    check(ad.counter == 0, "counter")
    cred = ad.credential_data
    check(cred.aaguid == bytes(16), "aaguid")
    check(cred.credential_id == cred_id, "credential id")
    check(len(der) == 91, "public key DER is %d bytes" % len(der))
    public_key = serialization.load_der_public_key(der)
    check(isinstance(public_key.curve, ec.SECP256R1), "curve")
    check(cred.public_key == ES256.from_cryptography_key(public_key), "COSE key != DER key")
    check(isinstance(CoseKey.parse(dict(cred.public_key)), ES256), "COSE algorithm")

    created = json.loads(create_cd)
    check(created["type"] == "webauthn.create" and created["origin"] == origin, "create data")

    got = AuthenticatorData(get_ad)
    check(len(get_ad) == 37 and got.flags == 0x1D, "assertion flags")
    check(got.rp_id_hash == rp_hash and got.counter == 0, "assertion rp id hash or counter")
    signed = json.loads(get_cd)
    check(signed["type"] == "webauthn.get" and signed["origin"] == origin, "assertion data")
    message = get_ad + hashlib.sha256(get_cd).digest()
    public_key.verify(sig, message, ec.ECDSA(hashes.SHA256()))
    cred.public_key.verify(message, sig)
    print("ok")


main()
