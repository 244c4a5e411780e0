#!/usr/bin/env bash
# The Unzip cases that need the machine set up around the test program:
#   - a full disk: a 1 MiB tmpfs mounted here (as root), named to the test by
#     BM_TEST_FULL_DISK_DIR;
#   - read-only files: Wine lets root open them for writing, so these cases run as an
#     unprivileged user created here, with a Wine prefix and wineserver of its own.
#
#   tests/win/unzip_system_cases.sh <win_tests.exe> <wine loader>
#
# Idempotent: the user and its prefixes are kept for the next run (/tmp/bm-unzip-user,
# one prefix per loader).
# Exit 77 (skipped) only when neither set-up is possible (not root).
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"

WINESERVER=$BM_WINESERVER
TEST_USER=bm-unzip-user
USER_HOME=/tmp/bm-unzip-user
TIMEOUT=120

[ $# -eq 2 ] || die 2 "usage: $0 <win_tests.exe> <wine loader>"
exe=$(readlink -f "$1")
WINE=$2

if ! is_root; then
  echo "skipped: mounting a small file system and creating a test user need root"
  exit 77
fi

status=0
ran=0

# Runs wine64 with the arguments in a session of its own (persistent server, booted
# prefix) as the given user. Wine's background services get no descriptor of ours, so
# nothing holds the caller's output open; the server ends with the run.
run_in_session() {
  local user=$1 prefix=$2 log=$3
  shift 3
  local script='
    "$WINESERVER" -p </dev/null >/dev/null 2>&1
    timeout 120 "$WINE" wineboot </dev/null >/dev/null 2>&1
    timeout "$TIMEOUT" "$WINE" "$@" </dev/null >"$LOG" 2>&1
    rc=$?
    "$WINESERVER" -k </dev/null >/dev/null 2>&1
    exit $rc'
  local -a as_user=()
  [ "$user" = root ] || as_user=(runuser -u "$user" --)
  "${as_user[@]}" env WINEPREFIX="$prefix" WINEDEBUG=-all HOME="$(dirname "$prefix")" \
    WINE="$WINE" WINESERVER="$WINESERVER" TIMEOUT="$TIMEOUT" LOG="$log" \
    BM_TEST_FULL_DISK_DIR="${BM_TEST_FULL_DISK_DIR:-}" BM_TEST_UNPRIVILEGED="${BM_TEST_UNPRIVILEGED:-}" \
    bash -c "$script" run "$@"
}

report() {
  local name=$1 rc=$2 log=$3
  cat "$log"
  if [ "$rc" -ne 0 ]; then
    echo "FAILED: $name (exit $rc)"
    status=1
  elif grep -q '\[  SKIPPED \]' "$log"; then
    echo "FAILED: $name was skipped although its set-up is in place"
    status=1
  elif ! grep -q '\[  PASSED  \] [1-9]' "$log"; then
    echo "FAILED: $name ran no test"
    status=1
  fi
}

temp_dir work bm-unzip-cases
full_disk="$work/full-disk"
on_exit 'mountpoint -q "$full_disk" 2>/dev/null && umount "$full_disk"'

# --- a full disk -----------------------------------------------------------------------
mkdir -p "$full_disk"
if mount -t tmpfs -o size=1m,mode=0777 tmpfs "$full_disk" 2>"$work/mount.err"; then
  echo "=== full disk: 1 MiB tmpfs at $full_disk"
  rc=0
  export BM_TEST_FULL_DISK_DIR
  BM_TEST_FULL_DISK_DIR=$(windows_path "$full_disk")
  if [ -n "${WINEPREFIX:-}" ]; then
    # Inside the build's Wine session (scripts/wine-session.sh exec): use it as it is.
    timeout "$TIMEOUT" "$WINE" "$(windows_path "$exe")" --gtest_filter='UnzipFullDisk.*' \
      </dev/null >"$work/full-disk.log" 2>&1 || rc=$?
  else
    run_in_session root "$work/prefix" "$work/full-disk.log" "$(windows_path "$exe")" \
      --gtest_filter='UnzipFullDisk.*' || rc=$?
  fi
  unset BM_TEST_FULL_DISK_DIR
  report "full disk" "$rc" "$work/full-disk.log"
  ran=1
else
  echo "full disk: cannot mount a tmpfs here ($(cat "$work/mount.err")); case not run"
fi

# --- read-only files, as an unprivileged user ------------------------------------------
user_ready=1
if ! id -u "$TEST_USER" >/dev/null 2>&1; then
  useradd --system --no-create-home --home-dir "$USER_HOME" --shell /usr/sbin/nologin "$TEST_USER" \
    2>"$work/useradd.err" || id -u "$TEST_USER" >/dev/null 2>&1 || user_ready=0  # a parallel run may have made it
fi
command -v runuser >/dev/null || user_ready=0
if [ "$user_ready" -eq 1 ]; then
  install -d -o "$TEST_USER" -m 0700 "$USER_HOME"
  # One run at a time uses the user's prefix: a second run's "wineserver -k" would end
  # the first one's programs.
  exec 9>"$USER_HOME.lock"
  flock -w 200 9
  # The build folder may not be readable by that user: it runs a copy.
  install -o "$TEST_USER" -m 0500 "$exe" "$USER_HOME/win_tests.exe"
  # A prefix per loader: one made by the 64-bit loader has no 32-bit side.
  user_prefix=$USER_HOME/prefix-$(basename "$WINE")
  echo "=== read-only files as $TEST_USER (prefix $user_prefix)"
  rc=0
  BM_TEST_UNPRIVILEGED=1 run_in_session "$TEST_USER" "$user_prefix" "$USER_HOME/read-only.log" \
    "$(windows_path "$USER_HOME/win_tests.exe")" --gtest_filter='UnzipFixture.ReadOnly*' || rc=$?
  report "read-only files" "$rc" "$USER_HOME/read-only.log"
  flock -u 9
  ran=1
else
  echo "read-only files: cannot create the user $TEST_USER ($(cat "$work/useradd.err" 2>/dev/null)); cases not run"
fi

[ "$ran" -eq 1 ] || exit 77
exit "$status"
