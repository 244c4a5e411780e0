#!/usr/bin/env bash
# One Wine session per build folder: its own prefix, its own virtual display and a
# persistent wineserver, so that tests run quickly and Wine's background services never
# hold a test runner's output pipe open.
#
#   scripts/wine-session.sh start <builddir>        prefix, Xvfb on a free display, wineserver -p, wineboot
#   scripts/wine-session.sh exec  <builddir> cmd... run cmd with that session's environment
#   scripts/wine-session.sh stop  <builddir>        end that prefix's wineserver and that Xvfb
#
# The session's Wine loader is the build's: BM_WINE_LOADER in <builddir>/CMakeCache.txt
# (wine64 for the x86_64 build, the 32-bit wine for the i686 one), or in the environment
# for a folder that is no build folder, or else wine64. The prefix is made by that loader:
# made by the 32-bit one, it is a WoW64 prefix (C:\windows\syswow64 filled), which runs
# the i686 programs and the x86_64 ones alike. `exec` hands the loader on as
# BM_WINE_LOADER.
#
# Several checkouts may run sessions at once: each one has its own prefix, and Xvfb picks
# a display number that is free (-displayfd), whose number and PID are kept in
# <builddir>/wine-session.env.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

WINESERVER=$BM_WINESERVER
# The session's own set-up (registry, desktop) runs 64-bit whatever the build's loader.
WINE64=$BM_WINE64
SCREEN=1024x768

usage() {
  echo "usage: $0 start|exec|stop <builddir> [cmd...]" >&2
  exit 2
}

[ $# -ge 2 ] || usage
action=$1
mkdir -p "$2"
builddir=$(cd "$2" && pwd)
shift 2
state="$builddir/wine-session.env"
prefix="$builddir/wineprefix"

cached_loader=$(cache_value "$builddir" BM_WINE_LOADER)
WINE=${cached_loader:-${BM_WINE_LOADER:-$WINE64}}

session_env() {
  # shellcheck disable=SC1090
  source "$state"
  export WINEPREFIX="$prefix" DISPLAY="$SESSION_DISPLAY" WINEDEBUG=-all
}

xvfb_alive() {
  [ -n "${SESSION_XVFB_PID:-}" ] && kill -0 "$SESSION_XVFB_PID" 2>/dev/null
}

start() {
  [ -x "$WINE" ] || die 1 "no Wine loader $WINE (scripts/bootstrap.sh installs it where it can run)"
  if [ -f "$state" ]; then
    session_env
    if xvfb_alive; then
      echo "wine-session: already running on $DISPLAY (prefix $prefix, loader ${SESSION_WINE:-$WINE})"
      return 0
    fi
    stop_session
  fi

  # Xvfb writes the display number it settled on to the given descriptor once it is ready.
  local fifo_dir display xvfb_pid
  fifo_dir=$(mktemp -d)
  mkfifo "$fifo_dir/displayfd"
  Xvfb -displayfd 3 -screen 0 "${SCREEN}x24" -nolisten tcp \
    3>"$fifo_dir/displayfd" >"$builddir/xvfb.log" 2>&1 </dev/null &
  xvfb_pid=$!
  if ! read -r -t 20 display <"$fifo_dir/displayfd"; then
    rm -rf "$fifo_dir"
    kill "$xvfb_pid" 2>/dev/null || true
    die 1 "Xvfb did not start; see $builddir/xvfb.log"
  fi
  rm -rf "$fifo_dir"
  printf 'SESSION_DISPLAY=:%s\nSESSION_XVFB_PID=%s\nSESSION_WINE=%s\n' "$display" "$xvfb_pid" "$WINE" >"$state"

  session_env
  mkdir -p "$prefix"
  "$WINESERVER" -p
  # A prefix that the 32-bit loader is to use but which was made without Wine's 32-bit
  # side (before wine32 was installed) is brought up to date (-u); so is a new one.
  local boot_args=()
  if [ ! -f "$prefix/system.reg" ] ||
     { [ "$(basename "$WINE")" = wine ] && [ ! -d "$prefix/drive_c/windows/syswow64" ]; }; then
    boot_args=(-u)
  fi
  timeout 300 "$WINE" wineboot "${boot_args[@]}" >"$builddir/wineboot.log" 2>&1 </dev/null ||
    die 1 "wineboot failed; see $builddir/wineboot.log"
  # An unhandled exception must end the program, not open a dialog that waits forever.
  timeout 60 "$WINE64" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    >/dev/null 2>&1 </dev/null
  # A virtual desktop as large as the screen: Wine then draws window captions and
  # frames itself (a bare Xvfb has no window manager to do it).
  timeout 60 "$WINE64" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f \
    >/dev/null 2>&1 </dev/null
  timeout 60 "$WINE64" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$SCREEN" /f \
    >/dev/null 2>&1 </dev/null
  # The desktop process, started now, outside any test runner: started later by the first
  # window of a test, it would inherit that runner's output pipe and hold it open forever.
  setsid "$WINE64" explorer "/desktop=Default,$SCREEN" >/dev/null 2>&1 </dev/null &
  for _ in $(seq 200); do
    xwininfo -root -tree 2>/dev/null | grep -q "Wine desktop" && break
    sleep 0.1
  done
  echo "wine-session: started on $DISPLAY (prefix $prefix, loader $WINE)"
}

stop_session() {
  if [ -d "$prefix" ]; then
    WINEPREFIX="$prefix" "$WINESERVER" -k 2>/dev/null || true
  fi
  if xvfb_alive; then
    kill "$SESSION_XVFB_PID" 2>/dev/null || true
    wait_for_exit "$SESSION_XVFB_PID" 50 || true
  fi
  rm -f "$state"
}

case "$action" in
  start)
    start
    ;;
  exec)
    [ $# -ge 1 ] || usage
    [ -f "$state" ] || die 1 "no session in $builddir; run start first"
    session_env
    export BM_WINE_LOADER="${SESSION_WINE:-$WINE}"
    exec "$@"
    ;;
  stop)
    if [ -f "$state" ]; then
      session_env
    fi
    stop_session
    ;;
  *)
    usage
    ;;
esac
