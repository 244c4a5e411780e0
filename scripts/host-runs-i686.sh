#!/usr/bin/env bash
# Tells whether this machine runs 32-bit x86 Linux programs: compiles a tiny `gcc -m32`
# program and runs it. The kernel's name or version cannot tell (a kernel built with
# 32-bit support may still have it turned off, by a boot option or a hypervisor).
#   scripts/host-runs-i686.sh     exit 0: it runs; 1: it does not; 2: no `gcc -m32` here
# A handler registered with binfmt_misc for i386 programs (an emulator) counts as no: the
# program would run, but not on the processor, and Wine's 32-bit side under it crawls.
set -uo pipefail
for handler in /proc/sys/fs/binfmt_misc/*; do
  [ -f "$handler" ] || continue
  grep -qx enabled "$handler" 2>/dev/null && grep -q '^magic 7f454c4601010100000000000000000002000300' "$handler" 2>/dev/null && exit 1
done
work=$(mktemp -d /tmp/bm-i686-probe.XXXXXX) || exit 2
trap 'rm -rf "$work"' EXIT
printf 'int main(void) { return sizeof(void *) == 4 ? 42 : 1; }\n' >"$work/probe.c"
gcc -m32 "$work/probe.c" -o "$work/probe" >/dev/null 2>&1 || exit 2
status=0
"$work/probe" >/dev/null 2>&1 || status=$?
[ "$status" -eq 42 ] && exit 0
exit 1
