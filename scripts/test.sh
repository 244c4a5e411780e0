#!/usr/bin/env bash
# Sets up the machine, builds every preset and runs every test:
#   native   - portable core tests under ASan+UBSan
#   native32 - the same tests and zipcheck built 32-bit with UBSan, run under qemu-i386
#   fuzz     - each libFuzzer target for a short, bounded time
#   win64    - Windows-side tests and the real program under Wine (virtual display)
#   bench    - the benchmark programs are built (not run: they take minutes)
#   win32    - the shipped 32-bit artifact, checked from Linux, signed with a throw-away
#              certificate, and built a second time elsewhere to check it is reproducible
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS="${FUZZ_SECONDS:-20}"
# A fixed seed keeps the short runs repeatable; set FUZZ_SEED=0 for a random one.
FUZZ_SEED="${FUZZ_SEED:-1}"

scripts/bootstrap.sh

step() { printf '\n=== %s\n' "$*"; }

step "native: build and test"
cmake --preset native >/dev/null
cmake --build --preset native
ctest --preset native -j2

step "native32: build and test the core with a 32-bit size_t (under qemu-i386)"
cmake --preset native32 >/dev/null
cmake --build --preset native32
ctest --preset native32 -j2

step "fuzz: build and run each target for ${FUZZ_SECONDS}s"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for fuzzer in build/fuzz/fuzz/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  corpus="build/fuzz/corpus-$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
  # Per-target flags (fuzz/README.md): the extraction fuzzer's inputs may grow past the
  # 64 KiB link-text cap (kMaxLinkTextSize), and -timeout, for every target, ends any
  # input that costs more than a few seconds: a cost blow-up is a finding.
  flags=(-timeout=10 -rss_limit_mb=2048)
  case "$name" in
    extract_fuzz) flags+=(-max_len=70000) ;;
  esac
  echo "--- $name"
  "$fuzzer" -seed="$FUZZ_SEED" -max_total_time="$FUZZ_SECONDS" "${flags[@]}" -print_final_stats=0 \
    "$corpus" "${seeds[@]}" 2>build/fuzz/$name.log || { tail -50 build/fuzz/$name.log; exit 1; }
  grep -E '^Done|#[0-9]+.*DONE' build/fuzz/$name.log | tail -1 || true
done

step "bench: build the benchmark programs (run them by hand: bench/README.md)"
cmake --preset bench >/dev/null
cmake --build --preset bench

step "win32: build and check the shipped artifact"
cmake --preset win32 >/dev/null
cmake --build --preset win32
ctest --preset win32

step "win32: a second build in another folder gives the same bm_updater.exe"
scripts/check-reproducible.sh

step "win64: build and test under Wine"
cmake --preset win64 >/dev/null
cmake --build --preset win64
scripts/wine-session.sh start build/win64
trap 'scripts/wine-session.sh stop build/win64' EXIT
scripts/wine-session.sh exec build/win64 ctest --preset win64 -j2
