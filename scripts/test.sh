#!/usr/bin/env bash
# Sets up the machine, checks the C++ files' layout, builds every preset and runs every test:
#   native   - portable core tests under ASan+UBSan; clang-tidy over the same sources,
#              and over the fuzz targets, the benchmarks and the Windows layer as their
#              builds compile them
#   native32 - the same tests and zipcheck built 32-bit (ASan+UBSan), natively or under qemu-i386
#   fuzz     - each libFuzzer target for a short, bounded time; the fuzz32 and fuzz-i686
#              builds of the targets are built, not run
#   bench    - the benchmark programs are built (not run: they take minutes)
#   win32    - the shipped i686 program: built a second time elsewhere to check it is
#              reproducible, checked from Linux, signed with a throw-away certificate,
#              and the Windows-side tests and the real program under Wine's 32-bit
#              loader (WoW64 prefix, virtual display), natively or under the emulator
#              that scripts/i686.sh registers for the run
#   win64    - the same Windows-side tests with the x86_64 build under wine64
# Each preset's configure, build and test steps are its workflow preset
# (CMakePresets.json). How 32-bit programs run here is the bootstrap's last line
# (scripts/i686.sh), and each i686 build folder keeps how its programs run as it was
# configured (BM_EMULATOR; BM_WINE_RUNS for the Windows build), which the steps below
# read: natively, emulated, or not at all (then native32 runs under qemu-i386 without
# ASan's leak check, and the i686 Windows tests are built but not run).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$BM_ROOT"

FUZZ_SECONDS="${FUZZ_SECONDS:-20}"
# A fixed seed keeps the short runs repeatable; set FUZZ_SEED=0 for a random one.
FUZZ_SEED="${FUZZ_SEED:-1}"

scripts/bootstrap.sh

step "format: every C++ file as .clang-format lays it out (scripts/check-format.sh)"
scripts/check-format.sh

step "native: build and test"
cmake --workflow --preset native

step "native: clang-tidy over the core, the tools and the tests (.clang-tidy)"
scripts/tidy.sh

step "native32: build and test the core with a 32-bit size_t"
cmake --preset native32 >/dev/null
if [ -z "$(cache_value build/native32 BM_EMULATOR)" ]; then
  echo "natively, under AddressSanitizer and UndefinedBehaviorSanitizer"
else
  echo "under qemu-i386 (the processor runs no 32-bit programs here), AddressSanitizer without its leak check, UndefinedBehaviorSanitizer"
fi
cmake --workflow --preset native32

step "fuzz: build and run each target for ${FUZZ_SECONDS}s"
cmake --workflow --preset fuzz
scripts/tidy.sh build/fuzz fuzz
for fuzzer in build/fuzz/fuzz/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  echo "--- $(basename "$fuzzer")"
  FUZZ_SEED=$FUZZ_SEED scripts/fuzz.sh "$(basename "$fuzzer")" "$FUZZ_SECONDS"
done

step "fuzz32, fuzz-i686: build the fuzz targets with the decoder's 32-bit word and 32-bit (run them by hand: fuzz/README.md)"
cmake --workflow --preset fuzz32
cmake --workflow --preset fuzz-i686

step "bench: build the benchmark programs (run them by hand: bench/README.md)"
cmake --workflow --preset bench
scripts/tidy.sh build/bench bench

step "win32: build the shipped i686 program and its tests; clang-tidy over the Windows layer and its tests"
cmake --workflow --preset win32
scripts/tidy.sh build/win32 win32 tests/win bench/extract

step "win32: a second build in another folder gives the same bm_updater.exe"
scripts/check-reproducible.sh

wine_runs=$(wine_runs build/win32)
if [ "$wine_runs" = none ]; then
  step "win32: artifact checks only (this machine runs no 32-bit programs: the i686 Windows tests are built, not run)"
  ctest --preset win32
else
  step "win32: test under Wine's 32-bit loader ($(cache_value build/win32 BM_WINE_LOADER), WoW64 prefix, $wine_runs)"
  scripts/wine-suite.sh build/win32 win32
fi

step "win64: build and test under Wine"
cmake --workflow --preset win64
scripts/wine-suite.sh build/win64 win64
step "done"
