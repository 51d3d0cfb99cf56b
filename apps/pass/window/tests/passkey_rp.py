#!/usr/bin/python3
"""A relying party on python-fido2: checks the hub's answers to a passkey creation and a sign-in
as a site's server would. Arguments: the rp id, the origin, then the two answers' JSON as the hub
sent them (passkey-created, passkey-asserted) and the two challenges in base64url. User
verification is required. Prints "ok" or fails with the reason."""

import json
import sys

from fido2.client import ClientData
from fido2.ctap2 import AttestationObject, AuthenticatorData
from fido2.server import Fido2Server
from fido2.utils import websafe_decode
from fido2.webauthn import PublicKeyCredentialRpEntity, UserVerificationRequirement


def main():
    rp_id, origin, created_text, asserted_text, create_challenge, get_challenge = sys.argv[1:7]
    created = json.loads(created_text)
    asserted = json.loads(asserted_text)
    if created.get("type") != "passkey-created":
        sys.exit("failed: the creation was answered " + created_text)
    if asserted.get("type") != "passkey-asserted":
        sys.exit("failed: the sign-in was answered " + asserted_text)
    server = Fido2Server(PublicKeyCredentialRpEntity(rp_id, "Example"),
                         verify_origin=lambda o: o == origin)
    required = UserVerificationRequirement.REQUIRED

    made = created["credential"]
    auth_data = server.register_complete(
        {"challenge": create_challenge, "user_verification": required},
        ClientData(websafe_decode(made["client_data_json"])),
        AttestationObject(websafe_decode(made["attestation_object"])))
    credential = auth_data.credential_data
    if credential.credential_id != websafe_decode(made["id"]):
        sys.exit("failed: the attested id is not the answer's id")

    used = asserted["credential"]
    server.authenticate_complete(
        {"challenge": get_challenge, "user_verification": required},
        [credential],
        websafe_decode(used["id"]),
        ClientData(websafe_decode(used["client_data_json"])),
        AuthenticatorData(websafe_decode(used["authenticator_data"])),
        websafe_decode(used["signature"]))
    print("ok")


main()
