#!/usr/bin/env bash
# Runs the extraction benchmark under Wine, and the package checker natively on the
# same package for comparison (decoding and checks only, nothing written).
#
#   bench/extract/run.sh [RUNS]
#
# Needs the win64 build (extract_bench.exe) and the bench build (zipcheck at -O3). The package
# is generated once into build/bench-extract/ (make_package.py, fixed seed).
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
cd "$BM_ROOT"
runs=${1:-3}
work=build/bench-extract
mkdir -p "$work"
package="$work/package.zip"
[ -f "$package" ] || python3 bench/extract/make_package.py "$package"
big_package="$work/one-entry-1024mb.zip"
[ -f "$big_package" ] || python3 bench/extract/make_package.py "$big_package" --one-entry 1024

echo "package: $(du -m "$package" | cut -f1) MB"
rm -rf "$work/install"
scripts/wine-session.sh start build/win64 >/dev/null 2>&1 </dev/null
on_exit 'scripts/wine-session.sh stop build/win64 >/dev/null'
bench() {
  local runs=$1 from=${2:-$package}
  /usr/bin/time -f 'wine process peak RSS: %M KB' \
    scripts/wine-session.sh exec build/win64 timeout 600 "$(cache_value build/win64 BM_WINE_LOADER)" \
    "$(windows_path build/win64/bench/extract/extract_bench.exe)" "$(windows_path "$from")" \
    "$(windows_path "$work")\\install" "$runs" </dev/null
}
echo "--- extraction under Wine into a new directory (extract_bench.exe), $runs times"
for _ in $(seq "$runs"); do
  rm -rf "$work/install"
  bench 1
done
echo "--- extraction under Wine over the files of an earlier run"
bench "$runs"
echo "--- extraction under Wine of one 1 GiB entry (memory does not follow the entry size)"
rm -rf "$work/install"
bench 1 "$big_package"
echo "--- checking only, native (zipcheck)"
for _ in $(seq "$runs"); do
  /usr/bin/time -f "%e s, peak RSS %M KB" build/bench/tools/zipcheck "$package"
done
rm -rf "$work/install"
