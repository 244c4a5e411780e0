#!/usr/bin/env bash
# The update of a package holding one file 15,000 levels down (UpdateDeepName.*), in a
# folder made and removed here, from Linux: Wine cannot remove, or even reach by its full
# name, a directory whose Unix path is longer than 4,096 bytes. Afterwards the levels are
# counted from Linux too, since the program under test cannot see them either.
#
#   tests/win/deep_name_case.sh <win_tests.exe> <wine loader> [time scale [levels]]
#
# The limits (the script's 200 s and the case's own 150 s) are the processor time the
# levels take; the time scale (1 unless given: 4 for the i686 build under an emulator)
# multiplies both.
#
# Run inside the build's Wine session (scripts/wine-session.sh exec), as ctest is.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"

[ $# -ge 2 ] && [ $# -le 4 ] || die 2 "usage: $0 <win_tests.exe> <wine loader> [time scale [levels]]"
exe=$(readlink -f "$1")
wine=$2
scale=${3:-1}
LEVELS=${4:-15000}  # as deep as tests/win/make_packages.py made deep.zip
[[ $scale =~ ^[1-9][0-9]*$ ]] || die 2 "the time scale is a whole number from 1: $scale"

temp_dir work bm-deep-name

status=0
BM_TEST_DEEP_DIR=$(windows_path "$work") BM_TEST_TIME_SCALE=$scale timeout $((200 * scale)) "$wine" "$(windows_path "$exe")" \
  --gtest_filter='UpdateDeepName.*' </dev/null >"$work/test.log" 2>&1 || status=$?
cat "$work/test.log"
if [ "$status" -ne 0 ]; then
  echo "FAILED: the test program exited with $status"
  exit 1
fi
if ! grep -q '\[  PASSED  \] 1 test' "$work/test.log"; then
  echo "FAILED: the case did not run"
  exit 1
fi
created=$(find "$work" -type d -name a | wc -l)
echo "levels created below the install directory: $created"
if [ "$created" -ne "$LEVELS" ]; then
  echo "FAILED: $LEVELS levels expected"
  exit 1
fi
