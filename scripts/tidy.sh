#!/usr/bin/env bash
# clang-tidy-14 with the checks of .clang-tidy over our own sources, as a build compiles
# them (its compile_commands.json: every preset writes one):
#   scripts/tidy.sh [BUILD [FOLDER...]]
# BUILD is a build folder (build/native when none is given); FOLDERs, relative to the
# checkout, keep the files below them (all of our files when none is given), so that a
# file compiled by several builds is read once. Any finding fails.
#
# The Windows builds compile with mingw-w64's g++: clang reads their files for that
# target, with mingw's C++ library and Windows headers and its own compiler headers
# instead of g++'s (whose intrinsics it does not know).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
[ $# -gt 0 ] && shift
database=$build/compile_commands.json
[ -f "$database" ] || { echo "no $database: configure that build first" >&2; exit 2; }

files=$(python3 - "$database" "$@" <<'PY'
import json, os, sys
root = os.getcwd() + "/"
folders = [os.path.join(root, f.rstrip("/")) + "/" for f in sys.argv[2:]] or [root]
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(root) and "/build/" not in path and path not in seen:
        if any(path.startswith(f) for f in folders):
            seen.add(path)
            print(path)
PY
)
[ -n "$files" ] || { echo "tidy: no files of ours in $database below: $*" >&2; exit 2; }

extra=()
compiler=$(python3 -c 'import json, shlex, sys
entry = json.load(open(sys.argv[1]))[0]
print(entry["arguments"][0] if "arguments" in entry else shlex.split(entry["command"])[0])' "$database")
case "$(basename "$compiler")" in
  *-w64-mingw32-*)
    target=$(basename "$compiler")
    target=${target%%-g++*}
    extra+=(--extra-arg="--target=$target" --extra-arg=-nostdinc++)
    # The compiler's search list, less g++'s own header folders (include, include-fixed).
    while read -r folder; do
      folder=$(readlink -f "$folder")
      [[ $folder =~ ^/usr/lib/gcc/[^/]+/[^/]+/include(-fixed)?$ ]] && continue
      extra+=(--extra-arg="-isystem$folder")
    done < <(echo | "$compiler" -x c++ -E -v - 2>&1 |
      sed -n '/#include <...> search starts here/,/End of search/p' | sed -n 's/^ \(\/.*\)/\1/p')
    ;;
esac

echo "clang-tidy: $(wc -l <<<"$files") files of $build${*:+ below $*}"
xargs -d '\n' -P 2 -n 4 clang-tidy-14 -p "$build" --quiet "${extra[@]}" <<<"$files"
