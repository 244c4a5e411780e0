#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail
here=$(dirname "$0")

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

# Wine's 32-bit loader, for the shipped i686 program, where the kernel runs 32-bit
# programs (found by running one, with the g++-multilib installed above). qemu is never
# registered with the kernel to make up for it: Wine's 32-bit side under the emulator
# does not even finish making a prefix.
if ! "$here/host-runs-i686.sh"; then
  echo "bootstrap: this kernel runs no 32-bit x86 programs: no Wine 32-bit loader; the i686 Windows tests and the demo with the i686 program are skipped (the x86_64 build runs them), native32 runs under qemu-i386 without the leak check"
  exit 0
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "bootstrap: Wine's 32-bit loader needs the i386 architecture; run as root, or:" >&2
    echo "  sudo dpkg --add-architecture i386 && sudo apt-get update && sudo apt-get install -y --no-install-recommends wine32:i386" >&2
    exit 1
  fi
  echo "bootstrap: adding the i386 architecture (for wine32:i386)"
  dpkg --add-architecture i386
fi
# (install-packages.sh runs apt-get update before installing, which reads the i386 lists.)
"$here/install-packages.sh" bootstrap wine32:i386
