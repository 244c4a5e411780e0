# shellcheck shell=bash
# What the project's shell scripts share. Sourced, never run:
#   source "$(dirname "$0")/lib.sh"    (from scripts/; those in tests/ and bench/
#                                       give the relative path up to it)
# It sets no shell options: each script chooses its own (most `set -euo pipefail`).

# The checkout this library belongs to, whatever the caller's working folder.
BM_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Wine's programs as Debian installs them. The 64-bit loader also makes the registry
# settings of every session; a build's own loader is BM_WINE_LOADER in its cache.
BM_WINE64=/usr/lib/wine/wine64
BM_WINESERVER=/usr/lib/wine/wineserver

# The script's name in its messages ("run", "wine-session", ...), and its full path, to
# run it again from any working folder.
bm_script=$(basename "$0" .sh)
bm_script_path=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

# die STATUS MESSAGE...: the message on standard error, then exit with STATUS.
die() {
  local status=$1
  shift
  echo "$bm_script: $*" >&2
  exit "$status"
}

is_root() { [ "$(id -u)" -eq 0 ]; }

# cache_value BUILD NAME: NAME's value in the build folder's CMake cache; nothing when
# the folder has no cache (it was never configured) or the cache no such entry.
cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" 2>/dev/null || true; }

# windows_path PATH: the path as Wine's programs see it: a Linux path /a/b is Z:\a\b. A
# relative PATH is taken from the working folder; it need not exist.
windows_path() {
  local path
  path=$(realpath -m -s -- "$1")
  printf 'Z:%s' "${path//\//\\}"
}

# wait_for_exit PID TENTHS: waits up to TENTHS tenths of a second for the process to end;
# fails when it is still there.
wait_for_exit() {
  local _
  for _ in $(seq "$2"); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  ! kill -0 "$1" 2>/dev/null
}

# step HEADING: a step's heading, after the time the one before took (the part of a
# heading before its first colon names the step).
bm_step_name=""
bm_step_started=$SECONDS
step() {
  [ -z "$bm_step_name" ] || printf -- '--- %s: %d s\n' "$bm_step_name" "$((SECONDS - bm_step_started))"
  bm_step_name=${1%%:*}
  bm_step_started=$SECONDS
  printf '\n=== %s\n' "$*"
}

# on_exit COMMAND: runs COMMAND (a line of shell) when the script exits, however it exits;
# commands run last first, each whether or not the one before failed, and the script's
# exit status stays its own.
bm_exit_actions=()
on_exit() {
  bm_exit_actions+=("$1")
  trap bm_run_exit_actions EXIT
}
bm_run_exit_actions() {
  local i
  for ((i = ${#bm_exit_actions[@]} - 1; i >= 0; i--)); do
    eval "${bm_exit_actions[i]}" || true
  done
}

# temp_dir VARIABLE NAME: a new folder /tmp/NAME.XXXXXX in VARIABLE, removed on exit.
temp_dir() {
  local folder
  folder=$(mktemp -d "/tmp/$2.XXXXXX") || die 1 "cannot make a temporary folder in /tmp"
  printf -v "$1" '%s' "$folder"
  on_exit "rm -rf $(printf '%q' "$folder")"
}

# How a Windows build's programs run on this machine, as its build folder was configured
# (BM_WINE_RUNS in its cache, set by its toolchain file): native, emulated (32-bit
# programs under qemu, only inside `scripts/i686.sh run`) or none (the Windows tests are
# built, not run). A folder not yet configured says none.
wine_runs() {
  local runs
  runs=$(cache_value "$1" BM_WINE_RUNS)
  echo "${runs:-none}"
}

# reexec_where_build_runs BUILD "$@": for a script that runs the build's programs, first
# thing: when they are emulated, runs the script again, with its arguments, inside
# `scripts/i686.sh run` (which sets BM_I686_RUN for it), unless it is there already.
reexec_where_build_runs() {
  local build=$1
  shift
  if [ "$(wine_runs "$build")" = emulated ] && [ -z "${BM_I686_RUN:-}" ]; then
    exec "$BM_ROOT/scripts/i686.sh" run "$bm_script_path" "$@"
  fi
}
