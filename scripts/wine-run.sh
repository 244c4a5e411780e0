#!/usr/bin/env bash
# Runs a Windows program under Wine for a test runner (the emulator of the Windows tests):
#   scripts/wine-run.sh <wine loader> <program.exe> [args...]
# The loader is the build's (BM_WINE_LOADER: wine64 for x86_64, the 32-bit wine for i686).
#
# Wine may start helper processes while the program runs (the desktop process, for one,
# whenever a window needs a desktop and the last one has closed). They inherit the
# program's standard streams and outlive it; were those the runner's pipes, the runner
# would wait for them forever. So the program writes to a file, whose content is passed on
# once it has ended.
set -uo pipefail
[ $# -ge 2 ] || { echo "usage: $0 <wine loader> <program.exe> [args...]" >&2; exit 2; }
loader=$1
shift
output=$(mktemp)
trap 'rm -f "$output"' EXIT
timeout --kill-after=10 "${BM_WINE_RUN_TIMEOUT:-300}" "$loader" "$@" >"$output" 2>&1 </dev/null
status=$?
cat "$output"
exit "$status"
