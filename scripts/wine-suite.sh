#!/usr/bin/env bash
# Runs a Windows build's test suite in a Wine session of its own, ended however the run
# ends:
#   scripts/wine-suite.sh <builddir> <ctest preset> [ctest args...]
# For the i686 build, run it through `scripts/i686.sh run`, so that Wine's 32-bit loader
# runs wherever 32-bit programs can run (the session's prefix is made by that loader).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 <builddir> <ctest preset> [ctest args...]" >&2; exit 2; }
cd "$(dirname "$0")/.."
build=$1
preset=$2
shift 2
trap 'scripts/wine-session.sh stop "$build"' EXIT
scripts/wine-session.sh start "$build"
scripts/wine-session.sh exec "$build" ctest --preset "$preset" "$@"
