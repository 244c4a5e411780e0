#!/usr/bin/env bash
# Runs one fuzz target of the fuzz preset (build/fuzz/fuzz/TARGET) with its flags:
#   scripts/fuzz.sh TARGET [SECONDS [LIBFUZZER ARGUMENTS...]]
# for SECONDS (20) seconds, seeded from fuzz/corpus/TARGET, with the working corpus in
# FUZZ_CORPUS (build/fuzz/corpus-TARGET) and libFuzzer's output in FUZZ_LOG
# (build/fuzz/TARGET.log). FUZZ_SEED (1) keeps a run repeatable; FUZZ_SEED=0 takes a random
# one. Further arguments go to libFuzzer after the target's own flags (more seed folders,
# -artifact_prefix=..., -print_final_stats=1). Exits 1 with the log's end on a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: scripts/fuzz.sh TARGET [SECONDS [LIBFUZZER ARGUMENTS...]]" >&2; exit 2; }
name=$1
seconds=${2:-20}
shift $(( $# >= 2 ? 2 : 1 ))
fuzzer=build/fuzz/fuzz/$name
[ -x "$fuzzer" ] || { echo "no $fuzzer: cmake --preset fuzz && cmake --build --preset fuzz" >&2; exit 2; }
corpus=${FUZZ_CORPUS:-build/fuzz/corpus-$name}
log=${FUZZ_LOG:-build/fuzz/$name.log}
mkdir -p "$corpus" "$(dirname "$log")"
seeds=()
[ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")

# Every target: -timeout ends any input that costs more than a few seconds (a cost blow-up
# is a finding), and a run that holds more than the shipped 32-bit program's 2 GiB is one.
flags=(-timeout=10 -rss_limit_mb=2048)
case "$name" in
  # Its inputs may grow past the 64 KiB link-text cap (kMaxLinkTextSize).
  extract_fuzz) flags+=(-max_len=70000) ;;
esac

"$fuzzer" -seed="${FUZZ_SEED:-1}" -max_total_time="$seconds" "${flags[@]}" -print_final_stats=0 \
  "$@" "$corpus" "${seeds[@]}" 2>"$log" || { tail -50 "$log"; exit 1; }
grep -E '^Done|#[0-9]+.*DONE' "$log" | tail -1 || true
