#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine.
# Idempotent: when everything is present it only checks and returns. Its last line says
# how this machine runs the shipped 32-bit program (scripts/i686.sh).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
here=$BM_ROOT/scripts

packages=(
  cmake ninja-build g++ clang-14 libclang-rt-14-dev clang-tidy-14 clang-format-14
  libgtest-dev googletest
  mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  wine64 xvfb imagemagick x11-utils
  python3 python3-pefile icoutils file unicode-data
  zlib1g-dev libdeflate-dev zip p7zip-full libarchive-tools
  g++-multilib lib32z1-dev qemu-user-static
  osslsigncode openssl git
)

"$here/install-packages.sh" bootstrap "${packages[@]}"

# Wine's 32-bit loader, for the shipped i686 program, wherever 32-bit programs can run:
# natively, or through qemu's user-mode emulator, which scripts/i686.sh fetches into
# build/qemu-user/ (a pinned build from Debian's bookworm-backports suite, on the mirror
# the system's apt sources name for bookworm, downloaded with an apt list of its own: the
# system's sources and packages stay as they are) and registers only while 32-bit
# programs run.
if ! "$here/i686.sh" mode | grep -qx native; then
  if ! is_root || ! "$here/i686.sh" fetch; then
    echo "bootstrap: $("$here/i686.sh" describe)"
    exit 0
  fi
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  if ! is_root; then
    echo "bootstrap: Wine's 32-bit loader needs the i386 architecture; run as root, or:" >&2
    echo "  sudo dpkg --add-architecture i386 && sudo apt-get update && sudo apt-get install -y --no-install-recommends wine32:i386" >&2
    exit 1
  fi
  echo "bootstrap: adding the i386 architecture (for wine32:i386)"
  dpkg --add-architecture i386
fi
# (install-packages.sh runs apt-get update before installing, which reads the i386 lists.)
"$here/install-packages.sh" bootstrap wine32:i386
echo "bootstrap: $("$here/i686.sh" describe)"
