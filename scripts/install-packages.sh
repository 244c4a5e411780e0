#!/usr/bin/env bash
# Installs the Debian packages named after LABEL that are not installed yet:
#   install-packages.sh LABEL PACKAGE...
# Idempotent: when everything is present it only checks and returns. Without root it
# names what is missing and how to install it, and fails.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

label="$1"
shift

missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if ! is_root; then
  echo "$label: missing packages: ${missing[*]}" >&2
  echo "$label: run as root, or install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

echo "$label: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
