#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: when all are present it only asks
# dpkg and returns.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake ninja-build ccache pkg-config git clang-format lld
  clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libsodium-dev libssl-dev libsqlite3-dev libfmt-dev nlohmann-json3-dev libicu-dev libargon2-dev
  libpng-dev zlib1g-dev libpsl-dev libpugixml-dev publicsuffix libcurl4-openssl-dev ca-certificates
  libmd4c-dev
  # independent checks used by tests
  sqlite3 argon2 oathtool coreutils openssl pngcheck python3-png python3-icu xxd
  python3-fido2 python3-cbor2 python3-publicsuffix2 python3-pykeepass keepassxc
  python3-pil strace iproute2 python3-networkx
  # the Markdown view's oracle
  cmark-gfm
  # the notes export's checks: the PDF read back, its structure, links and front matter parsed
  poppler-utils qpdf python3-markdown-it python3-yaml
  # the real-browser runs
  chromium nodejs desktop-file-utils
  # the test server
  python3 python3-nacl python3-dissononce python3-cryptography
  # desktop
  qt6-base-dev qt6-svg-dev libgl-dev libxcb1-dev libxcb-keysyms1-dev xvfb xauth xclip xdotool dbus dbus-daemon dbus-x11 libglib2.0-bin python3-dbusmock python3-dbus python3-gi
  # the accessibility bus: the hub's desktop test reads the windows' labels over it, and the
  # real-hub browser run finds what it clicks there
  at-spi2-core
  # one font everywhere, so windows and screenshots look the same on every machine
  fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Test-only npm packages of the browser tests (playwright-core, and @simplewebauthn/server as the
# passkeys' relying party, pinned by its lock file); nothing from npm is linked or shipped.
# Installed again only when the lock file changed.
browser_tests="$(dirname "$0")/../tests/browser"
if [[ ! "$browser_tests/node_modules/.package-lock.json" -nt "$browser_tests/package-lock.json" ]]; then
  (cd "$browser_tests" && npm ci --no-audit --no-fund --loglevel=error)
fi
