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
# native:   the processor runs them (a tiny `gcc -m32` program, run, tells). The kernel's
#           name or version cannot tell: a kernel built with 32-bit support may have it
#           turned off by a boot option or by the hypervisor it runs under.
# emulated: the kernel runs none, but qemu's user-mode emulator, a pinned 10.0 build from
#           Debian's bookworm-backports suite, kept in build/qemu-user/ (Debian 12's own 7.2
#           makes each 32-bit Wine process start cost minutes), runs them once it is
#           registered with binfmt_misc. 32-bit code cannot run inside a 64-bit process on
#           such a machine either, so there is no other way for Wine's 32-bit side.
# none:     neither (no `gcc -m32`, no binfmt_misc, not root, or no emulator in place).
#
# The registration is machine-wide, so it is made only around `run`'s command, under a
# name of the project's own that carries the registering process's ID, and removed when
# the command ends, however it ends (failure, interrupt, termination, timeout). A handler
# with that prefix whose process is gone (killed outright) is removed at the next `run`.
# Handlers that anybody else registered are never changed or removed. While ours is in
# place, every new Wine prefix fills its 32-bit side through the emulator (82 s instead
# of 14 s), which is why it is not left registered between runs.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
qemu_dir="$root/build/qemu-user"
emulator="$qemu_dir/qemu-i386"
binfmt=/proc/sys/fs/binfmt_misc
handler_prefix=bm_updater_i386_
# The pinned emulator; BM_QEMU_USER_VERSION chooses another. Backports keep only their
# newest build, so when this one has gone, the newest 10.0 build is taken instead and the
# fetch says so.
pinned_version=${BM_QEMU_USER_VERSION:-1:10.0.2+ds-2+deb13u1~bpo12+1}
backports_uri=http://deb.debian.org/debian

# An i386 ELF executable: binfmt_misc's magic and mask (the same as Debian's own handler).
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

usage() {
  echo "usage: $0 mode | describe | run CMD... | fetch" >&2
  exit 2
}

# Whether a handler for i386 programs is enabled (anybody's: then a program that "runs"
# may not run on the processor).
i386_handler_enabled() {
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

# binfmt_misc is there, mounted here if it is not yet (as systemd would at boot).
binfmt_ready() {
  [ -w "$binfmt/register" ] && return 0
  [ "$(id -u)" -eq 0 ] || return 1
  grep -qw binfmt_misc /proc/filesystems 2>/dev/null || modprobe binfmt_misc >/dev/null 2>&1 || true
  mount -t binfmt_misc binfmt_misc "$binfmt" >/dev/null 2>&1 || true
  [ -w "$binfmt/register" ]
}

can_emulate() {
  [ -x "$emulator" ] && [ "$(id -u)" -eq 0 ] && binfmt_ready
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
  remove_stale_handlers
  local name="$handler_prefix$$"
  # Flag F: the kernel opens the emulator now, so it is found from any mount namespace
  # or root the 32-bit program runs in.
  registered="$binfmt/$name"
  trap 'unregister' EXIT
  trap 'stop_command INT; exit 130' INT
  trap 'stop_command TERM; exit 143' TERM
  trap 'stop_command HUP; exit 129' HUP
  if ! printf ':%s:M::%s:%s:%s:F' "$name" "$magic" "$mask" "$emulator" >"$binfmt/register"; then
    registered=""
    echo "i686: could not register the emulator with binfmt_misc" >&2
    return 1
  fi
  # The command knows the handler is in place (a script can run itself again through
  # `run` unless it is). It runs as a child, waited for, so a signal reaches the traps
  # at once.
  export BM_I686_HANDLER="$name"
  "$@" &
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
  for _ in $(seq 50); do
    kill -0 "$command_pid" 2>/dev/null || break
    sleep 0.1
  done
}

run() {
  [ $# -ge 1 ] || usage
  case "$(mode)" in
    native) exec "$@" ;;
    emulated) run_emulated "$@"; exit $? ;;
    *) echo "i686: this machine runs no 32-bit x86 programs, natively or emulated: cannot run $1" >&2; exit 1 ;;
  esac
}

# Downloads the pinned emulator through apt with a list of its own (the backports suite
# only, in build/qemu-user/apt), so the system's sources, lists and packages stay as they
# are: nothing is installed, and the one program needed is unpacked from the package.
fetch() {
  [ -x "$emulator" ] && return 0
  local apt="$qemu_dir/apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/etc"
  echo "deb $backports_uri bookworm-backports main" >"$apt/etc/sources.list"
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
