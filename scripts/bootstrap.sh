#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang-14 libclang-rt-14-dev
  libgtest-dev googletest
  mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  wine64 xvfb imagemagick x11-utils
  python3 python3-pefile icoutils file unicode-data
  zlib1g-dev libdeflate-dev zip p7zip-full libarchive-tools
  g++-multilib lib32z1-dev qemu-user-static
  osslsigncode openssl git
)

exec "$(dirname "$0")/install-packages.sh" bootstrap "${packages[@]}"
