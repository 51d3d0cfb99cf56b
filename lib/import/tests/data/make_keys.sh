#!/bin/sh
# Makes the passkey keys of the exports with the openssl program (run from this folder). The
# exports hold them as base64: export.json's first passkey `base64 -w0 p256.pk8`, its P-384 one
# `base64 -w0 p384.pk8`; export_again.json's new passkey `base64 -w0 p256_b.pk8 | tr '+/' '-_'`
# (the URL alphabet, which exports may use too).
set -eu
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 |
  openssl pkcs8 -topk8 -nocrypt -outform DER -out p256.pk8
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 |
  openssl pkcs8 -topk8 -nocrypt -outform DER -out p256_b.pk8
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 |
  openssl pkcs8 -topk8 -nocrypt -outform DER -out p384.pk8
