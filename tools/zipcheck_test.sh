#!/usr/bin/env bash
# zipcheck as a vendor runs it: status, the last line of standard output, usage.
#   tools/zipcheck_test.sh <zipcheck> <fixture dir>
# BM_TEST_EMULATOR, when set, runs zipcheck (qemu for a 32-bit build); BM_PYTHON3 is the
# build's Python.
set -uo pipefail
zipcheck=(${BM_TEST_EMULATOR:+"$BM_TEST_EMULATOR"} "$1")
fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

expect() {  # expect NAME STATUS LAST-LINE -- ARGS...
  local name=$1 status=$2 last=$3
  shift 4
  local out rc
  out=$("${zipcheck[@]}" "$@" 2>"$work/stderr")
  rc=$?
  if [ "$rc" -ne "$status" ] || [ "$(printf '%s\n' "$out" | tail -n 1)" != "$last" ]; then
    echo "FAIL $name: status $rc (want $status), output:"
    printf '%s\n' "$out"
    cat "$work/stderr"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

"${BM_PYTHON3:-python3}" - "$work" <<'PY'
import sys, zipfile, zlib
work = sys.argv[1]
with zipfile.ZipFile(f"{work}/escape.zip", "w") as z:
    z.writestr("app/ok.txt", "fine")
    z.writestr("app/../../evil.exe", "MZ")
# A name as Windows' own zip tool writes it: code page 437 bytes, no UTF-8 flag.
with zipfile.ZipFile(f"{work}/legacy.zip", "w") as z:
    z.writestr("app/../../caf?.txt", "MZ")
data = open(f"{work}/legacy.zip", "rb").read().replace(b"caf?", b"caf\x82")
open(f"{work}/legacy.zip", "wb").write(data)
with zipfile.ZipFile(f"{work}/link.zip", "w") as z:
    info = zipfile.ZipInfo("app/current")
    info.create_system = 3
    info.external_attr = 0o120777 << 16
    z.writestr(info, "../../outside")
with zipfile.ZipFile(f"{work}/damaged.zip", "w") as z:
    z.writestr("a.txt", "hello hello hello hello", compress_type=zipfile.ZIP_DEFLATED)
data = bytearray(open(f"{work}/damaged.zip", "rb").read())
at = data.find(b"PK\x01\x02") + 16   # the central directory's CRC-32
data[at:at + 4] = (zlib.crc32(b"other") & 0xFFFFFFFF).to_bytes(4, "little")
open(f"{work}/damaged.zip", "wb").write(data)
open(f"{work}/page.html", "w").write("<html>not found</html>")
# Entries past 4 GiB, after a hole that takes no disk space: offsets in ZIP64 fields.
with open(f"{work}/far.zip", "wb") as f:
    f.truncate((1 << 32) + 100)
with zipfile.ZipFile(f"{work}/far.zip", "a") as z:
    z.writestr("app/far.txt", "written past four gigabytes")
    z.writestr("app/deflated.txt", "x" * 10000, compress_type=zipfile.ZIP_DEFLATED)
PY

expect "a good package" 0 "8 entries, 24031 bytes" -- "$fixtures/tree-zip.zip"
expect "entries past 4 GiB" 0 "2 entries, 10027 bytes" -- "$work/far.zip"
expect "a name leaving the directory" 1 \
  "refusing to extract outside the install directory: app/../../evil.exe" -- "$work/escape.zip"
expect "a legacy name, printed as the letters it stands for" 1 \
  "refusing to extract outside the install directory: app/../../café.txt" -- "$work/legacy.zip"
expect "a link text leaving the directory" 1 \
  "refusing to extract outside the install directory: app/current" -- "$work/link.zip"
expect "a checksum failure" 1 "zip: checksum error" -- "$work/damaged.zip"
expect "not a package" 1 "zip: not a valid zip file" -- "$work/page.html"
expect "no package" 1 "open $work/missing.zip: No such file or directory" -- "$work/missing.zip"
expect "no argument" 2 "" --
grep -q '^usage: zipcheck PACKAGE' "$work/stderr" || { echo "FAIL usage on standard error"; failures=$((failures + 1)); }
expect "two arguments" 2 "" -- a b

[ "$failures" -eq 0 ]
