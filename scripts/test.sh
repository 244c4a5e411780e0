#!/usr/bin/env bash
# Sets up the machine, checks the C++ files' layout, builds every preset and runs every test:
#   native   - portable core tests under ASan+UBSan; clang-tidy over the same sources,
#              and over the fuzz targets, the benchmarks and the Windows layer as their
#              builds compile them
#   native32 - the same tests and zipcheck built 32-bit (ASan+UBSan), natively or under qemu-i386
#   fuzz     - each libFuzzer target for a short, bounded time
#   bench    - the benchmark programs are built (not run: they take minutes)
#   win32    - the shipped i686 program: built a second time elsewhere to check it is
#              reproducible, checked from Linux, signed with a throw-away certificate,
#              and the Windows-side tests and the real program under Wine's 32-bit
#              loader (WoW64 prefix, virtual display), natively or under the emulator
#              that scripts/i686.sh registers for the run
#   win64    - the same Windows-side tests with the x86_64 build under wine64
# How 32-bit programs run here is the bootstrap's last line (scripts/i686.sh): natively,
# emulated, or not at all (then native32 runs under qemu-i386 without ASan's leak check,
# and the i686 Windows tests are built but not run).
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS="${FUZZ_SECONDS:-20}"
# A fixed seed keeps the short runs repeatable; set FUZZ_SEED=0 for a random one.
FUZZ_SEED="${FUZZ_SEED:-1}"

scripts/bootstrap.sh

# Each step's heading, with the time the one before took.
step_started=$SECONDS
step() {
  [ -z "${step_name:-}" ] || printf -- '--- %s: %d s\n' "$step_name" "$((SECONDS - step_started))"
  step_name=${1%%:*}
  step_started=$SECONDS
  printf '\n=== %s\n' "$*"
}
# A value from a build folder's CMake cache.
cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

step "format: every C++ file as .clang-format lays it out (scripts/check-format.sh)"
scripts/check-format.sh

step "native: build and test"
cmake --preset native >/dev/null
cmake --build --preset native
ctest --preset native -j2

step "native: clang-tidy over the core, the tools and the tests (.clang-tidy)"
scripts/tidy.sh

step "native32: build and test the core with a 32-bit size_t"
cmake --preset native32 >/dev/null
if [ "$(cache_value build/native32 BM_I686_RUNS)" = native ]; then
  echo "natively, under AddressSanitizer and UndefinedBehaviorSanitizer"
else
  echo "under qemu-i386 (the processor runs no 32-bit programs here), AddressSanitizer without its leak check, UndefinedBehaviorSanitizer"
fi
cmake --build --preset native32
ctest --preset native32 -j2

step "fuzz: build and run each target for ${FUZZ_SECONDS}s"
cmake --preset fuzz >/dev/null
scripts/tidy.sh build/fuzz fuzz
cmake --build --preset fuzz
for fuzzer in build/fuzz/fuzz/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  echo "--- $(basename "$fuzzer")"
  FUZZ_SEED=$FUZZ_SEED scripts/fuzz.sh "$(basename "$fuzzer")" "$FUZZ_SECONDS"
done

step "bench: build the benchmark programs (run them by hand: bench/README.md)"
cmake --preset bench >/dev/null
scripts/tidy.sh build/bench bench
cmake --build --preset bench

step "win32: build the shipped i686 program and its tests; clang-tidy over the Windows layer and its tests"
cmake --preset win32 >/dev/null
cmake --build --preset win32
scripts/tidy.sh build/win32 win32 tests/win bench/extract

step "win32: a second build in another folder gives the same bm_updater.exe"
scripts/check-reproducible.sh

loader=$(cache_value build/win32 BM_WINE_LOADER)
i686_runs=$(cache_value build/win32 BM_I686_RUNS)
if [ "$i686_runs" != none ] && [ -x "$loader" ]; then
  step "win32: test under Wine's 32-bit loader ($loader, WoW64 prefix, $i686_runs)"
  scripts/i686.sh run scripts/wine-suite.sh build/win32 win32 -j2
else
  step "win32: artifact checks only (this machine runs no 32-bit programs: the i686 Windows tests are built, not run)"
  ctest --preset win32 -j2
fi

step "win64: build and test under Wine"
cmake --preset win64 >/dev/null
cmake --build --preset win64
scripts/wine-suite.sh build/win64 win64 -j2
step "done"
