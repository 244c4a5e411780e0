#!/usr/bin/env bash
# Installs the peer tools the peers benchmark runs (bench/peers/run.py), and qemu's
# user-mode emulators for the instruction counts of bench/peers/shipped.py, and nothing
# else: CI does not run these benchmarks, so scripts/bootstrap.sh does not pay for Go.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(unzip libarchive-tools p7zip-full python3 golang-go time qemu-user)
# The decoder's benchmark built for i686 (shipped.py) links the i386 zlib and libdeflate,
# where the bootstrap enabled the i386 architecture (for Wine's 32-bit loader).
if dpkg --print-foreign-architectures | grep -qx i386; then
  packages+=(zlib1g-dev:i386 libdeflate-dev:i386)
fi

exec "$(dirname "$0")/../../scripts/install-packages.sh" "peers setup" "${packages[@]}"
