#!/usr/bin/env bash
# Checks that the shipped program is reproducible: the checkout's files (as git sees
# them: tracked and new, not ignored; in CI that is a clean clone) are copied into a
# temporary folder elsewhere, the win32 preset's bm_updater target is built there, and
# its bm_updater.exe and bm_updater.exe.debug must equal build/win32's byte for byte.
#   scripts/check-reproducible.sh     (after cmake --build --preset win32)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$BM_ROOT"

files=(bm_updater.exe bm_updater.exe.debug)
for f in "${files[@]}"; do
  [ -f "build/win32/$f" ] || die 2 "no build/win32/$f: build the win32 preset first"
done

temp_dir work bm-reproducible
copy="$work/second-checkout"
mkdir "$copy"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' path; do [ -e "$path" ] && printf '%s\0' "$path"; done |
  tar --null -T - -cf - | tar -xf - -C "$copy"

echo "building the win32 bm_updater.exe again in $copy"
(cd "$copy" && cmake --preset win32 >"$work/configure.log" 2>&1 &&
  cmake --build --preset win32 --target bm_updater >"$work/build.log" 2>&1) || {
  cat "$work/configure.log" "$work/build.log" 2>/dev/null | tail -40
  die 1 "the second build failed"
}

failed=0
for f in "${files[@]}"; do
  if cmp -s "build/win32/$f" "$copy/build/win32/$f"; then
    echo "identical: $f ($(stat -c %s "build/win32/$f") bytes, sha256 $(sha256sum <"build/win32/$f" | cut -c1-16)...)"
  else
    echo "DIFFERENT: $f (first differing bytes: offset, ours, theirs in octal)"
    cmp -l "build/win32/$f" "$copy/build/win32/$f" | head -10 || true
    failed=1
  fi
done
exit "$failed"
