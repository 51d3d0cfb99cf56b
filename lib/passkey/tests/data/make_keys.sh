#!/bin/sh
# Makes the key fixtures with the openssl program (run from this folder).
set -eu
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 |
  openssl pkcs8 -topk8 -nocrypt -outform DER -out p256.pk8
openssl pkey -inform DER -in p256.pk8 | openssl ec -no_public 2>/dev/null |
  openssl pkcs8 -topk8 -nocrypt -outform DER -out p256_no_public.pk8
openssl pkey -inform DER -in p256.pk8 | openssl ec -outform DER -out p256_traditional.der 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 |
  openssl pkcs8 -topk8 -nocrypt -outform DER -out p384.pk8
openssl genpkey -algorithm ED25519 | openssl pkcs8 -topk8 -nocrypt -outform DER -out ed25519.pk8
