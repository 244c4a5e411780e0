#!/usr/bin/env bash
# Installs the peer tools the peers benchmark runs (bench/peers/run.sh) and nothing
# else: CI does not run this benchmark, so scripts/bootstrap.sh does not pay for Go.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(unzip libarchive-tools p7zip-full python3 golang-go time)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "peers setup: missing packages: ${missing[*]}" >&2
  echo "peers setup: run as root, or install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

echo "peers setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
