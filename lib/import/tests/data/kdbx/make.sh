#!/usr/bin/env bash
# Makes the KeePass fixtures with other programs: kdbxweb (npm, installed into a scratch folder
# outside the repository), pykeepass and keepassxc-cli. Key derivation is kept small so the tests
# stay fast. usage: make.sh [SCRATCH]   (SCRATCH holds node_modules/kdbxweb; made when missing)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scratch=${1:-/tmp/kdbx-scratch}
if [ ! -d "$scratch/node_modules/kdbxweb" ]; then
  mkdir -p "$scratch"
  (cd "$scratch" && npm init -y >/dev/null && npm install kdbxweb@2)
fi
NODE_PATH="$scratch/node_modules" node "$here/make_kdbxweb.js" "$here"
(cd / && /usr/bin/python3 "$here/make_pykeepass.py" "$here")

# keepassxc-cli: an imported XML, the password and an XML 2.0 key file of its own making.
rm -f "$here/keepassxc.kdbx" "$here/keepassxc.keyx"
printf 'correct horse\ncorrect horse\n' |
  keepassxc-cli import -q -p -t 100 --set-key-file "$here/keepassxc.keyx" \
    "$here/keepassxc.xml" "$here/keepassxc.kdbx"
