#!/usr/bin/env bash
# Installs the peer tools the peers benchmark runs (bench/peers/run.py), and qemu's
# user-mode emulators for the instruction counts of bench/peers/shipped.py, and nothing
# else: CI does not run these benchmarks, so scripts/bootstrap.sh does not pay for Go.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(unzip libarchive-tools p7zip-full python3 golang-go time qemu-user)

exec "$(dirname "$0")/../../scripts/install-packages.sh" "peers setup" "${packages[@]}"
