#!/usr/bin/env bash
# Checks that every C++ file is laid out as .clang-format says (clang-format-14); prints
# the places that differ and exits 1. `scripts/check-format.sh --fix` rewrites them.
# Generated files (the letter-case table) are left as their generator writes them.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(--dry-run -Werror)
[ "${1:-}" = --fix ] && mode=(-i)
git ls-files -- 'core/*' 'win32/*' 'tests/*' 'tools/*' 'fuzz/*' 'bench/*' |
  grep -E '\.(c|cpp|h|inc)$' | grep -v -x 'core/install/case_fold_table.inc' |
  xargs -d '\n' clang-format-14 --style=file "${mode[@]}"
