#!/usr/bin/env bash
# How this machine runs 32-bit x86 (i686) Linux programs, and so Wine's 32-bit loader and
# the shipped i686 program under it:
#
#   scripts/i686.sh mode          prints one word: native, emulated or none
#   scripts/i686.sh describe      prints that answer as one line for people
#   scripts/i686.sh run CMD...    runs CMD where i686 programs run: natively, or with the
#                                 project's emulator registered for them while CMD runs
#   scripts/i686.sh fetch         puts the project's emulator in place (the bootstrap's job)
#
# `mode` and `describe` only look: they load no module, mount nothing and register
# nothing. `run` and `fetch` are the only ones that change the machine.
#
# native:   the processor runs them (a tiny `gcc -m32` program, run, tells). The kernel's
#           name or version cannot tell: a kernel built with 32-bit support may have it
#           turned off by a boot option or by the hypervisor it runs under.
# emulated: the kernel runs none, but qemu's user-mode emulator, a pinned 10.0 build from
#           Debian's bookworm-backports suite, kept in build/qemu-user/ (Debian 12's own 7.2
#           makes each 32-bit Wine process start cost minutes), runs them once it is
#           registered with binfmt_misc. 32-bit code cannot run inside a 64-bit process on
#           such a machine either, so there is no other way for Wine's 32-bit side.
# none:     neither (no `gcc -m32`, no binfmt_misc in the kernel, not root, or no emulator
#           in place).
#
# The registration is machine-wide, so it is made only around `run`'s command, under a
# name of the project's own that carries the registering process's ID, and removed when
# the command ends, however it ends (failure, interrupt, termination, timeout). A handler
# with that prefix whose process is gone (killed outright) is removed at the next `run`.
# Handlers that anybody else registered are never changed or removed. While ours is in
# place, every new Wine prefix fills its 32-bit side through the emulator (82 s instead
# of 14 s), which is why it is not left registered between runs. Where binfmt_misc is not
# mounted yet, `run` mounts it (loading its module first if need be), as systemd does at
# boot, and leaves it mounted.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

qemu_dir="$BM_ROOT/build/qemu-user"
emulator="$qemu_dir/qemu-i386"
binfmt=/proc/sys/fs/binfmt_misc
handler_prefix=bm_updater_i386_
# The pinned emulator; BM_QEMU_USER_VERSION chooses another. Backports keep only their
# newest build, so when this one has gone, the newest 10.0 build is taken instead and the
# fetch says so.
pinned_version=${BM_QEMU_USER_VERSION:-1:10.0.2+ds-2+deb13u1~bpo12+1}

# An i386 ELF executable: binfmt_misc's magic and mask (the same as Debian's own handler).
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

usage() {
  echo "usage: $0 mode | describe | run CMD... | fetch" >&2
  exit 2
}

# Whether binfmt_misc is mounted, from the mount table: a look into its folder would
# mount it where systemd keeps an automount there.
binfmt_mounted() {
  awk -v dir="$binfmt" '$2 == dir && $3 == "binfmt_misc" { found = 1 } END { exit !found }' /proc/self/mounts
}

# Whether a handler for i386 programs is enabled (anybody's: then a program that "runs"
# may not run on the processor).
i386_handler_enabled() {
  binfmt_mounted || return 1
  local handler
  for handler in "$binfmt"/*; do
    [ -f "$handler" ] || continue
    grep -qx enabled "$handler" 2>/dev/null &&
      grep -q '^magic 7f454c4601010100000000000000000002000300' "$handler" 2>/dev/null && return 0
  done
  return 1
}

# Builds a tiny 32-bit program into $1 and runs it; 0 when it ran as a 32-bit program.
# 2 when there is no `gcc -m32` (g++-multilib) to build it.
run_probe() {
  local work=$1
  printf 'int main(void) { return sizeof(void *) == 4 ? 42 : 1; }\n' >"$work/probe.c"
  gcc -m32 "$work/probe.c" -o "$work/probe" >/dev/null 2>&1 || return 2
  local status=0
  "$work/probe" >/dev/null 2>&1 || status=$?
  [ "$status" -eq 42 ]
}

runs_natively() {
  # A registered handler would run the probe through an emulator: that is not native.
  i386_handler_enabled && return 1
  local work status
  work=$(mktemp -d /tmp/bm-i686-probe.XXXXXX) || return 1
  run_probe "$work"
  status=$?
  rm -rf "$work"
  return "$status"
}

# Whether `run` can register the emulator (as root): binfmt_misc is mounted, or the kernel
# has it, built in or as a module, for `run` to mount. Only looks.
binfmt_usable() {
  is_root || return 1
  if binfmt_mounted; then
    [ -w "$binfmt/register" ]
    return
  fi
  grep -qw binfmt_misc /proc/filesystems 2>/dev/null || modprobe --dry-run --quiet binfmt_misc >/dev/null 2>&1
}

# binfmt_misc ready for a registration: mounted here if it is not yet, as systemd would at
# boot (`run` only). The first look also sets off systemd's automount where there is one.
binfmt_ready() {
  [ -w "$binfmt/register" ] && return 0
  grep -qw binfmt_misc /proc/filesystems 2>/dev/null || modprobe binfmt_misc >/dev/null 2>&1 ||
    { echo "i686: the kernel has no binfmt_misc, and its module cannot be loaded" >&2; return 1; }
  mount -t binfmt_misc binfmt_misc "$binfmt" || { echo "i686: binfmt_misc cannot be mounted at $binfmt" >&2; return 1; }
  [ -w "$binfmt/register" ]
}

can_emulate() {
  [ -x "$emulator" ] && binfmt_usable
}

mode() {
  if runs_natively; then
    echo native
  elif can_emulate; then
    echo emulated
  else
    echo none
  fi
}

describe() {
  case "$(mode)" in
    native) echo "i686: this machine runs 32-bit x86 programs natively: the shipped i686 program runs under Wine's 32-bit loader" ;;
    emulated) echo "i686: this kernel runs no 32-bit x86 programs; they run under qemu $("$emulator" --version | sed -n '1s/.*version \([^ ]*\).*/\1/p') (build/qemu-user), registered with binfmt_misc only while they run: the shipped i686 program runs under Wine's 32-bit loader, 1.5 to 3.5 times slower" ;;
    *) echo "i686: this machine runs no 32-bit x86 programs, natively or emulated: the i686 Windows tests are built, not run, and the x86_64 build stands in for the shipped program" ;;
  esac
}

# Removes our handlers whose registering process has gone (a run killed outright).
remove_stale_handlers() {
  local handler pid
  for handler in "$binfmt/$handler_prefix"*; do
    [ -f "$handler" ] || continue
    pid=${handler##*"$handler_prefix"}
    [[ $pid =~ ^[0-9]+$ ]] || continue
    kill -0 "$pid" 2>/dev/null || echo -1 >"$handler" 2>/dev/null || true
  done
}

registered=""
unregister() {
  if [ -n "$registered" ] && [ -f "$registered" ]; then
    echo -1 >"$registered" 2>/dev/null || echo "i686: could not remove the handler $registered" >&2
  fi
  registered=""
}

run_emulated() {
  binfmt_ready || return 1
  remove_stale_handlers
  local name="$handler_prefix$$"
  # Flag F: the kernel opens the emulator now, so it is found from any mount namespace
  # or root the 32-bit program runs in.
  registered="$binfmt/$name"
  on_exit unregister
  trap 'stop_command INT; exit 130' INT
  trap 'stop_command TERM; exit 143' TERM
  trap 'stop_command HUP; exit 129' HUP
  if ! printf ':%s:M::%s:%s:%s:F' "$name" "$magic" "$mask" "$emulator" >"$binfmt/register"; then
    registered=""
    echo "i686: could not register the emulator with binfmt_misc" >&2
    return 1
  fi
  # The command runs as a child, waited for, so a signal reaches the traps at once.
  BM_I686_RUN=emulated "$@" &
  command_pid=$!
  local status=0
  wait "$command_pid" || status=$?
  # A trapped signal interrupts the wait: the traps have ended the command by then.
  return "$status"
}

command_pid=""
stop_command() {
  [ -n "$command_pid" ] || return 0
  kill "-$1" "$command_pid" 2>/dev/null || true
  # Bounded: what the command started has a short while to end before the handler goes.
  wait_for_exit "$command_pid" 50 || true
}

# The command learns from BM_I686_RUN (native or emulated) that it runs inside `run`, so
# that a script can run itself again through `run` unless it does already.
run() {
  [ $# -ge 1 ] || usage
  case "$(mode)" in
    native) BM_I686_RUN=native exec "$@" ;;
    emulated) run_emulated "$@"; exit $? ;;
    *) echo "i686: this machine runs no 32-bit x86 programs, natively or emulated: cannot run $1" >&2; exit 1 ;;
  esac
}

# The apt source line of the bookworm-backports suite on the mirror the system's own
# sources take the bookworm suite from: the first such entry, in the order apt reads them
# (/etc/apt/sources.list, then sources.list.d's *.list and *.sources files by name; the
# latter in the deb822 form), with its keyring when the entry names one.
backports_source() {
  /usr/bin/python3 - /etc/apt/sources.list /etc/apt/sources.list.d <<'PY'
import os, re, sys

def one_line_entries(text):
    for line in text.splitlines():
        line = line.split("#", 1)[0].strip()
        match = re.match(r"deb\s+(?:\[([^\]]*)\]\s+)?(\S+)\s+(\S+)", line)
        if match:
            options = dict(o.split("=", 1) for o in (match.group(1) or "").split() if "=" in o)
            yield ["deb"], [match.group(2)], [match.group(3)], options.get("signed-by", ""), True

def deb822_entries(text):
    lines = [line for line in text.splitlines() if not line.startswith("#")]
    for stanza in re.split(r"\n[ \t]*\n", "\n".join(lines)):
        fields, name = {}, None
        for line in stanza.splitlines():
            if line[:1] in (" ", "\t") and name:
                fields[name] += "\n" + line.strip()
            elif ":" in line:
                name, value = line.split(":", 1)
                name = name.strip().lower()
                fields[name] = value.strip()
        signed_by = fields.get("signed-by", "")
        yield (fields.get("types", "").split(), fields.get("uris", "").split(), fields.get("suites", "").split(),
               signed_by if re.fullmatch(r"/\S+", signed_by) else "",
               fields.get("enabled", "yes").lower() != "no")

files = [sys.argv[1]]
if os.path.isdir(sys.argv[2]):
    files += [os.path.join(sys.argv[2], f) for f in sorted(os.listdir(sys.argv[2]))]
for path in files:
    if not os.path.isfile(path) or not path.endswith((".list", ".sources")):
        continue
    text = open(path, encoding="utf-8", errors="replace").read()
    entries = deb822_entries(text) if path.endswith(".sources") else one_line_entries(text)
    for types, uris, suites, signed_by, enabled in entries:
        if enabled and "deb" in types and "bookworm" in suites and uris:
            options = f"[signed-by={signed_by}] " if signed_by else ""
            print(f"deb {options}{uris[0]} bookworm-backports main")
            sys.exit(0)
sys.exit(1)
PY
}

# Downloads the pinned emulator through apt with a list of its own (the backports suite
# only, in build/qemu-user/apt), so the system's sources, lists and packages stay as they
# are: nothing is installed, and the one program needed is unpacked from the package.
fetch() {
  [ -x "$emulator" ] && return 0
  local apt="$qemu_dir/apt" apt_source
  apt_source=$(backports_source) ||
    { echo "i686: none of the system's apt sources names Debian's bookworm suite, whose mirror has the backports suite" >&2; return 1; }
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/etc"
  echo "$apt_source" >"$apt/etc/sources.list"
  local options=(-o "Dir::Etc::SourceList=$apt/etc/sources.list" -o "Dir::Etc::SourceParts=$apt/etc/none"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=root" -qq)
  apt-get "${options[@]}" update >/dev/null || { echo "i686: the backports suite cannot be read" >&2; return 1; }
  local version=$pinned_version
  if ! apt-cache "${options[@]}" madison qemu-user | grep -q "| $version |"; then
    version=$(apt-cache "${options[@]}" madison qemu-user | awk -F' *[|] *' '$2 ~ /^1:10\.0\./ { print $2; exit }')
    [ -n "$version" ] || { echo "i686: no qemu-user 10.0 in the backports suite" >&2; return 1; }
    echo "i686: qemu-user $pinned_version is gone from the backports suite; taking $version"
  fi
  local download="$apt/download"
  rm -rf "$download"
  mkdir -p "$download"
  (cd "$download" && apt-get "${options[@]}" download "qemu-user=$version" >/dev/null) ||
    { echo "i686: qemu-user $version could not be downloaded" >&2; return 1; }
  dpkg-deb --fsys-tarfile "$download"/qemu-user_*.deb | tar -xO ./usr/bin/qemu-i386 >"$emulator.new" &&
    chmod 755 "$emulator.new" && "$emulator.new" --version >/dev/null &&
    mv "$emulator.new" "$emulator" || { rm -f "$emulator.new"; echo "i686: the emulator could not be unpacked" >&2; return 1; }
  rm -rf "$download"
  echo "i686: qemu-user $version's qemu-i386 in build/qemu-user/"
}

[ $# -ge 1 ] || usage
action=$1
shift
case "$action" in
  mode) mode ;;
  describe) describe ;;
  run) run "$@" ;;
  fetch) fetch ;;
  *) usage ;;
esac
