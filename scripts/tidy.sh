#!/usr/bin/env bash
# clang-tidy-14 with the checks of .clang-tidy over the portable core, the tools and the
# native tests, as the native build compiles them (its compile_commands.json; configure
# the native preset first). Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
database=build/native/compile_commands.json
[ -f "$database" ] || { echo "no $database: cmake --preset native" >&2; exit 2; }
# Our own sources only (the database lists nothing else in the native build).
python3 - "$database" <<'PY' | xargs -d '\n' -P 2 -n 4 clang-tidy-14 -p build/native --quiet
import json, os, sys
root = os.getcwd() + "/"
for entry in json.load(open(sys.argv[1])):
    path = entry["file"]
    if path.startswith(root) and "/build/" not in path:
        print(path)
PY
