#!/usr/bin/env bash
# Runs a Windows build's test suite in a Wine session of its own, ended however the run
# ends:
#   scripts/wine-suite.sh <builddir> <ctest preset> [ctest args...]
# Where the build's programs run under the emulator (the i686 build where the processor
# runs no 32-bit programs: BM_WINE_RUNS), the whole run, the session's prefix included,
# is inside `scripts/i686.sh run`.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
[ $# -ge 2 ] || die 2 "usage: $0 <builddir> <ctest preset> [ctest args...]"
cd "$BM_ROOT"
reexec_where_build_runs "$1" "$@"
build=$1
preset=$2
shift 2
on_exit 'scripts/wine-session.sh stop "$build"'
scripts/wine-session.sh start "$build"
scripts/wine-session.sh exec "$build" ctest --preset "$preset" "$@"
