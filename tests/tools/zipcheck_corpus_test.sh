#!/usr/bin/env bash
# zipcheck over every package fixture and every file of the fuzzing seed corpora: each
# run ends with status 0 (a good package) or 1 (a refused one), never a crash, a
# sanitizer report or any other status; where tests/tools/zipcheck_expected.txt lists a
# file, with exactly that status and last line of output.
#   tests/tools/zipcheck_corpus_test.sh <zipcheck> <source dir>
# BM_TEST_EMULATOR, when set, runs zipcheck (qemu for a 32-bit build).
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
zipcheck=(${BM_TEST_EMULATOR:+"$BM_TEST_EMULATOR"} "$1")
source_dir=$2
cd "$source_dir" || exit 1
# A sanitizer ends the process with status 1 by default, which is also a refused
# package's: give its reports statuses of their own (and look for them in the output).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}exitcode=97"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}exitcode=98:print_stacktrace=1"
temp_dir work bm-zipcheck-corpus

declare -A expected=() expected_line=()
while IFS=$'\t' read -r status path line; do
  case "$status" in ''|'#'*) continue ;; esac
  expected[$path]=$status
  expected_line[$path]=$line
done <tests/tools/zipcheck_expected.txt

failures=0
runs=0
for path in tests/fixtures/*.zip fuzz/corpus/*/*; do
  [ -f "$path" ] || continue
  runs=$((runs + 1))
  timeout 120 "${zipcheck[@]}" "$path" >"$work/out" 2>&1
  status=$?
  want=${expected[$path]:-}
  last=$(tail -n 1 "$work/out")
  if { [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; } || grep -q -e 'runtime error:' -e 'Sanitizer' "$work/out"; then
    echo "FAIL $path: status $status"
    tail -n 20 "$work/out"
    failures=$((failures + 1))
  elif [ -n "$want" ] && { [ "$status" -ne "$want" ] || [ "$last" != "${expected_line[$path]}" ]; }; then
    echo "FAIL $path: status $status, want $want; last line: $last"
    echo "     want: ${expected_line[$path]}"
    failures=$((failures + 1))
  else
    echo "ok   $path: $status $last${want:+ (as recorded)}"
  fi
done
for path in "${!expected[@]}"; do
  [ -f "$path" ] || echo "note: $path is recorded in tests/tools/zipcheck_expected.txt but no longer exists"
done
echo "$runs files, $failures failed"
[ "$runs" -gt 0 ] && [ "$failures" -eq 0 ]
