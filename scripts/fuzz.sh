#!/usr/bin/env bash
# Runs one fuzz target of a fuzz build (build/PRESET/fuzz/TARGET) with its flags:
#   scripts/fuzz.sh TARGET [SECONDS [LIBFUZZER ARGUMENTS...]]
# for SECONDS (20) seconds, seeded from fuzz/corpus/TARGET, with the working corpus in
# FUZZ_CORPUS (build/PRESET/corpus-TARGET) and libFuzzer's output in FUZZ_LOG
# (build/PRESET/TARGET.log). FUZZ_PRESET (fuzz) names the build: fuzz, fuzz32 (the
# decoder's 32-bit word) or fuzz-i686 (32-bit, started through the build's emulator where
# it has one: qemu-i386-static, under which extract_fuzz fails at once in
# AddressSanitizer's allocator). FUZZ_SEED (1) keeps a run repeatable; FUZZ_SEED=0 takes a random one.
# Further arguments go to libFuzzer after the target's own flags (-artifact_prefix=...,
# -print_final_stats=1), and further seed folders after the working corpus, which alone
# takes what the run finds. Exits 1 with the log's end on a finding.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$BM_ROOT"
[ $# -ge 1 ] || die 2 "usage: scripts/fuzz.sh TARGET [SECONDS [LIBFUZZER ARGUMENTS...]]"
name=$1
seconds=${2:-20}
shift $(( $# >= 2 ? 2 : 1 ))
preset=${FUZZ_PRESET:-fuzz}
build=build/$preset
fuzzer=$build/fuzz/$name
[ -x "$fuzzer" ] || die 2 "no $fuzzer: cmake --workflow --preset $preset"
corpus=${FUZZ_CORPUS:-$build/corpus-$name}
log=${FUZZ_LOG:-$build/$name.log}
mkdir -p "$corpus" "$(dirname "$log")"
emulator=$(cache_value "$build" BM_EMULATOR)
seeds=()
[ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")

# Every target: -timeout ends any input that costs more than a few seconds (a cost blow-up
# is a finding), and a run that holds more than the shipped 32-bit program's 2 GiB is one.
flags=(-timeout=10 -rss_limit_mb=2048)
case "$name" in
  # Its inputs may grow past the 64 KiB link-text cap (kMaxLinkTextSize).
  extract_fuzz) flags+=(-max_len=70000) ;;
esac

# libFuzzer writes what it finds into the first folder it is given: the working corpus
# comes before any seed folder among the further arguments, which stay as they are.
options=()
folders=()
for argument in "$@"; do
  if [[ $argument == -* ]]; then options+=("$argument"); else folders+=("$argument"); fi
done
${emulator:+"$emulator"} "$fuzzer" -seed="${FUZZ_SEED:-1}" -max_total_time="$seconds" "${flags[@]}" -print_final_stats=0 \
  "${options[@]}" "$corpus" "${folders[@]}" "${seeds[@]}" 2>"$log" || { tail -50 "$log"; exit 1; }
grep -E '^Done|#[0-9]+.*DONE' "$log" | tail -1 || true
