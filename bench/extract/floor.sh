#!/usr/bin/env bash
# Extraction under Wine beside its floor: extract_bench.exe (the updater's extraction)
# and extract_floor.exe (the same directories, files and bytes with the four file calls
# alone, data decoded beforehand) on new installs, interleaved, in one Wine session.
#
#   bench/extract/floor.sh [RUNS]
#   BEFORE=other/extract_bench.exe bench/extract/floor.sh [RUNS]   (an earlier build alongside)
#   FLOOR_BUILD=build/win32 bench/extract/floor.sh [RUNS]            (the shipped i686 programs)
#
# Needs the win64 build (or the one FLOOR_BUILD names; its Wine loader is the build's
# own, so the i686 one runs where 32-bit programs run: natively, or inside
# `scripts/i686.sh run`, which the script enters by itself). The packages are the peers
# benchmark's application tree and many-small-files package (generated into build/peers/
# by bench/peers/run.py, or here).
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
cd "$BM_ROOT"
runs=${1:-5}
build=${FLOOR_BUILD:-build/win64}
reexec_where_build_runs "$build" "$@"
loader=$(cache_value "$build" BM_WINE_LOADER)
[ -x "$loader" ] || die 2 "no Wine loader for $build (configure it first)"
work=build/bench-floor
mkdir -p "$work" build/peers
[ -f build/peers/app-tree.zip ] ||
  python3 bench/extract/make_package.py build/peers/app-tree.zip --files 5400 --megabytes 206
[ -f build/peers/small-files.zip ] ||
  python3 bench/extract/make_package.py build/peers/small-files.zip --small-files 20000 --folders 420

wine() {
  scripts/wine-session.sh exec "$build" timeout 900 "$loader" "$@" </dev/null
}

scripts/wine-session.sh start "$build" >/dev/null 2>&1 </dev/null
on_exit 'scripts/wine-session.sh stop "$build" >/dev/null'
on_exit 'rm -rf "$work/install"'
for package in build/peers/app-tree.zip build/peers/small-files.zip; do
  echo "--- $package, new installs, $runs rounds"
  for round in $(seq "$runs"); do
    for tool in extract_bench extract_floor ${BEFORE:+before}; do
      rm -rf "$work/install"
      if [ "$tool" != extract_floor ]; then
        exe=$build/bench/extract/extract_bench.exe
        [ "$tool" = before ] && exe=$BEFORE
        out=$(wine "$(windows_path "$exe")" "$(windows_path "$package")" \
          "$(windows_path "$work")\\install" 1 | grep '^run 1')
      else
        out=$(wine "$(windows_path "$build/bench/extract/extract_floor.exe")" "$(windows_path "$package")" \
          "$(windows_path "$work")\\install")
      fi
      echo "round $round $tool: $out"
    done
  done
done
