#!/usr/bin/env bash
# zipcheck as a vendor runs it: status, the last line of standard output (or all of it),
# the list of failing entries, packages checked over earlier ones, usage.
#   tests/tools/zipcheck_test.sh <zipcheck> <fixture dir>
# BM_TEST_EMULATOR, when set, runs zipcheck (qemu for a 32-bit build); BM_PYTHON3 is the
# build's Python.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
zipcheck=(${BM_TEST_EMULATOR:+"$BM_TEST_EMULATOR"} "$1")
fixtures=$2
temp_dir work bm-zipcheck-test
failures=0

# check WHAT NAME STATUS WANT -- ARGS...: runs zipcheck with ARGS and compares its status
# and, as WHAT says, the last line of its standard output (last) or all of it (all).
check() {
  local what=$1 name=$2 status=$3 want=$4
  shift 5
  local out rc got
  out=$("${zipcheck[@]}" "$@" 2>"$work/stderr")
  rc=$?
  got=$out
  [ "$what" = last ] && got=$(printf '%s\n' "$out" | tail -n 1)
  if [ "$rc" -ne "$status" ] || [ "$got" != "$want" ]; then
    echo "FAIL $name: status $rc (want $status), output:"
    printf '%s\n' "$out"
    echo "want:"
    printf '%s\n' "$want"
    cat "$work/stderr"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
expect() { check last "$@"; }         # expect NAME STATUS LAST-LINE -- ARGS...
expect_output() { check all "$@"; }  # expect_output NAME STATUS EXPECTED-STDOUT -- ARGS...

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
# Names that would forge lines of the update log (a time stamp has colons, which names
# may not hold; a bare line says enough), and one Windows does not take.
for package, forged in (("forged", "\r\n2026/01/01 00:00:00 Updater Script Success"),
                        ("bare", "\r\nUpdater Script Success")):
    with zipfile.ZipFile(f"{work}/{package}.zip", "w") as z:
        z.writestr("app/x" + forged, "x")
    with zipfile.ZipFile(f"{work}/{package}-link.zip", "w") as z:
        info = zipfile.ZipInfo("app/l" + forged)
        info.create_system = 3
        info.external_attr = 0o120777 << 16
        z.writestr(info, "a/" * 32769)
with zipfile.ZipFile(f"{work}/question.zip", "w") as z:
    z.writestr("app/a?b.txt", "x")
with zipfile.ZipFile(f"{work}/stream.zip", "w") as z:
    z.writestr("ok.txt:hidden", "x")
with zipfile.ZipFile(f"{work}/links.zip", "w") as z:
    z.writestr("app/v2/readme.txt", "2")
    for name in ("app/current", "app/latest"):
        info = zipfile.ZipInfo(name)
        info.create_system = 3
        info.external_attr = 0o120777 << 16
        z.writestr(info, "v2")
# 2,048 directory records for one deflated entry of 16 MiB of zeros: 32 GiB from
# 140 KB, unless overlapping data are refused.
import struct
zeros = b"\0" * (16 << 20)
packer = zlib.compressobj(9, zlib.DEFLATED, -15)
packed = packer.compress(zeros) + packer.flush()
crc = zlib.crc32(zeros)
name = b"zeros.bin"
local = struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, 8, 0, 0x21, crc, len(packed), len(zeros), len(name), 0)
body = local + name + packed
directory = b""
for i in range(2048):
    name = b"zeros%04d.bin" % i
    directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 20, 0, 8, 0, 0x21, crc, len(packed), len(zeros),
                             len(name), 0, 0, 0, 0, 0, 0) + name
end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 2048, 2048, len(directory), len(body), 0)
open(f"{work}/overlap.zip", "wb").write(body + directory + end)

# Packages that fail on every Windows machine part-way, for what earlier entries (or an
# earlier version) made.
def add(z, name, data="x", mode=0o100644):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = mode << 16
    z.writestr(info, data)
LINK, READ_ONLY, FOLDER = 0o120777, 0o100444, 0o040755
with zipfile.ZipFile(f"{work}/v1.zip", "w") as z:
    add(z, "app/", "", FOLDER)
    add(z, "app/tool.exe", "MZ1")
    add(z, "app/license.txt", "terms", READ_ONLY)
    add(z, "app/plugins/p.dll", "p1")
    add(z, "app/current", "plugins", LINK)
with zipfile.ZipFile(f"{work}/v2.zip", "w") as z:
    add(z, "app/tool.exe", "MZ2")
    add(z, "app/plugins/p.dll", "p2")
with zipfile.ZipFile(f"{work}/v2-license.zip", "w") as z:
    add(z, "app/tool.exe", "MZ2")
    add(z, "App/License.txt", "new terms")
with zipfile.ZipFile(f"{work}/v2-link.zip", "w") as z:
    add(z, "app/tool.exe", "MZ2")
    add(z, "app/current", "plugins", LINK)
with zipfile.ZipFile(f"{work}/many-failures.zip", "w") as z:
    add(z, "app/config", "a file")
    add(z, "app/config/user.ini", "below a file")
    add(z, "app/" + "n" * 256, "a name NTFS does not keep")
    add(z, "app/data.bin", "read-only", READ_ONLY)
    add(z, "app/ok.txt", "fine")
    add(z, "app/DATA.bin", "written again")
    add(z, "lib/current", "v2", LINK)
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
# Every message is one line, shown as the update log shows it.
stream='refusing to extract a name with a colon, which Windows reads as a stream of a file:'
expect "a name with a forged log line" 1 \
  "$stream app/x\\x0D\\x0A2026/01/01 00:00:00 Updater Script Success" -- "$work/forged.zip"
expect "a link name with a forged log line" 1 \
  "$stream app/l\\x0D\\x0A2026/01/01 00:00:00 Updater Script Success" -- "$work/forged-link.zip"
expect "a name with a line break" 1 \
  'open app\x\x0D\x0AUpdater Script Success: Windows does not accept control characters in a file name' \
  -- "$work/bare.zip"
expect "an over-long link text whose name has a line break" 1 \
  'refusing to extract a link text of 65538 bytes: app/l\x0D\x0AUpdater Script Success' -- "$work/bare-link.zip"
# One line for the failing entry, one for the verdict.
for package in forged forged-link bare bare-link; do
  lines=$("${zipcheck[@]}" "$work/$package.zip" | wc -l)
  [ "$lines" -eq 2 ] || { echo "FAIL $package: $lines lines of output"; failures=$((failures + 1)); }
done
expect "a character Windows does not take" 1 \
  'open app\a?b.txt: Windows does not accept the character ? in a file name' -- "$work/question.zip"
expect "a stream" 1 "$stream ok.txt:hidden" -- "$work/stream.zip"
expect "2,048 records for one entry" 1 "zip: not a valid zip file" -- "$work/overlap.zip"
# Links pass, with one warning of what Windows asks of them; a package without any gets none.
warning="warning: the package makes 2 link(s): Windows creates a link only for a user who holds the privilege to\
 create symbolic links (error 1314 for standard users unless developer mode is on), never on FAT or exFAT volumes,\
 and the next update that holds the same link fails because it exists"
expect_output "links" 0 "$warning
3 entries, 1 bytes" -- "$work/links.zip"
expect_output "a good package has nothing to say" 0 "8 entries, 24031 bytes" -- "$fixtures/tree-zip.zip"
[ -s "$work/stderr" ] && { echo "FAIL standard error of a good package:"; cat "$work/stderr"; failures=$((failures + 1)); }

# Every entry that would fail, in order, then the first, where the update stops.
long_name=$(printf 'n%.0s' {1..256})
expect_output "every failing entry, then the first" 1 "failure: entry 2 (app/config/user.ini): open\
 app\\config\\user.ini: a name in the path is a file or a file link, not a folder (the system cannot find the path\
 specified)
failure: entry 3 (app/$long_name): open app\\$long_name: a name in the path is longer than the 255 characters NTFS\
 keeps in one name (the file name is too long)
failure: entry 6 (app/DATA.bin): open app\\DATA.bin: the file is read-only, and Windows writes over no read-only file\
 (access is denied)
failure: entry 7 (lib/current): symlink v2 lib\\current: the folder does not exist: a link entry gets no parent\
 folders, an earlier entry must make them (the system cannot find the path specified)
open app\\config\\user.ini: a name in the path is a file or a file link, not a folder (the system cannot find the\
 path specified)" -- "$work/many-failures.zip"
# Over the version users have: its read-only files and links are there.
expect "a fresh install" 0 "2 entries, 12 bytes" -- "$work/v2-license.zip"
expect "over the earlier version: a read-only file" 1 \
  "open App\License.txt: the file is read-only, and Windows writes over no read-only file (access is denied)" \
  -- --over "$work/v1.zip" "$work/v2-license.zip"
expect "over the earlier version: its link made again" 1 \
  "symlink plugins app\current: a link of that name exists, and Windows makes no link over it" \
  -- --over "$work/v1.zip" "$work/v2-link.zip"
expect "over the earlier version: files written again" 0 "2 entries, 5 bytes" -- --over "$work/v1.zip" "$work/v2.zip"
expect "over two earlier versions, in order" 1 \
  "open App\License.txt: the file is read-only, and Windows writes over no read-only file (access is denied)" \
  -- --over "$work/v1.zip" --over "$work/v2.zip" "$work/v2-license.zip"
# An earlier version's own failures are noted, not this package's: what it could write
# stays in the model ("app/config" a file, so the new folder below it fails).
expect "over an earlier version that fails itself" 0 "2 entries, 5 bytes" \
  -- --over "$work/many-failures.zip" "$work/v2.zip"
notes=$("${zipcheck[@]}" --over "$work/many-failures.zip" "$work/v2.zip" |
  grep -c "^note: the earlier package $work/many-failures.zip, entry [2367] (")
[ "$notes" -eq 4 ] || { echo "FAIL the earlier version's notes: $notes"; failures=$((failures + 1)); }
"${BM_PYTHON3:-python3}" -c "
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z: z.writestr('app/config/new.ini', 'x')" "$work/below.zip"
expect "below a file of an earlier version that failed part-way" 1 \
  "open app\config\new.ini: a name in the path is a file or a file link, not a folder (the system cannot find the path specified)" \
  -- --over "$work/many-failures.zip" "$work/below.zip"
expect "an earlier version that cannot be read" 2 "" -- --over "$work/page.html" "$work/v2.zip"
grep -q "earlier package cannot be replayed: zip: not a valid zip file" "$work/stderr" ||
  { echo "FAIL the unreadable earlier version's message"; failures=$((failures + 1)); }

# The command line's conventions: --help and --version on standard output with status 0,
# "--" ends the options, anything wrong is one line and the usage on standard error.
usage=$("${zipcheck[@]}" --help)
rc=$?
if [ "$rc" -ne 0 ] || [ "${usage%%$'\n'*}" != "usage: zipcheck [--over EARLIER]... [--app-name NAME] [--inst-dir DIR] [--strict] [--json] [--] PACKAGE" ]; then
  echo "FAIL --help: status $rc, $usage"
  failures=$((failures + 1))
fi
version=$("${zipcheck[@]}" --version)
[ "$version" = "zipcheck $BM_VERSION" ] || { echo "FAIL --version: $version"; failures=$((failures + 1)); }
# usage_error NAME MESSAGE -- ARGS...: status 2, nothing on standard output, MESSAGE and
# the usage on standard error.
usage_error() {
  local name=$1 message=$2
  shift 3
  local out rc
  out=$("${zipcheck[@]}" "$@" 2>"$work/stderr")
  rc=$?
  if [ "$rc" -ne 2 ] || [ -n "$out" ] || [ "$(cat "$work/stderr")" != "zipcheck: $message"$'\n'"$usage" ]; then
    echo "FAIL $name: status $rc, output: $out, standard error:"
    cat "$work/stderr"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
usage_error "no argument" "give one package" --
usage_error "two packages" "give one package" -- a b
usage_error "--over without a package" "give one package" -- --over "$work/v1.zip"
usage_error "--over at the end" "--over needs a value" -- "$work/v2.zip" --over
usage_error "an unknown option" "unknown option: --under" -- --under "$work/v1.zip" "$work/v2.zip"
usage_error "a flag with a value" "--strict takes no value" -- --strict=yes "$work/v2.zip"
usage_error "a single hyphen" "unknown option: -x" -- -x "$work/v2.zip"
cp "$fixtures/tree-zip.zip" "$work/-tree.zip"
expect "\"--\" ends the options" 0 "8 entries, 24031 bytes" -- --strict -- "$work/-tree.zip"
expect "values after '='" 1 \
  "open App\License.txt: the file is read-only, and Windows writes over no read-only file (access is denied)" \
  -- --over="$work/v1.zip" --app-name=tool "$work/v2-license.zip"

[ "$failures" -eq 0 ]
