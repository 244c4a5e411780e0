#!/usr/bin/env bash
# One Wine session per build folder: its own prefix, its own virtual display and a
# persistent wineserver, so that tests run quickly and Wine's background services never
# hold a test runner's output pipe open.
#
#   scripts/wine-session.sh start <builddir>        prefix, Xvfb on a free display, wineserver -p, wineboot
#   scripts/wine-session.sh exec  <builddir> cmd... run cmd with that session's environment
#   scripts/wine-session.sh stop  <builddir>        end that prefix's wineserver and that Xvfb
#
# Several checkouts may run sessions at once: each one has its own prefix, and Xvfb picks
# a display number that is free (-displayfd), whose number and PID are kept in
# <builddir>/wine-session.env.
set -euo pipefail

WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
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

session_env() {
  # shellcheck disable=SC1090
  source "$state"
  export WINEPREFIX="$prefix" DISPLAY="$SESSION_DISPLAY" WINEDEBUG=-all
}

xvfb_alive() {
  [ -n "${SESSION_XVFB_PID:-}" ] && kill -0 "$SESSION_XVFB_PID" 2>/dev/null
}

start() {
  if [ -f "$state" ]; then
    session_env
    if xvfb_alive; then
      echo "wine-session: already running on $DISPLAY (prefix $prefix)"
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
    echo "wine-session: Xvfb did not start; see $builddir/xvfb.log" >&2
    exit 1
  fi
  rm -rf "$fifo_dir"
  printf 'SESSION_DISPLAY=:%s\nSESSION_XVFB_PID=%s\n' "$display" "$xvfb_pid" >"$state"

  session_env
  mkdir -p "$prefix"
  "$WINESERVER" -p
  timeout 120 "$WINE" wineboot >"$builddir/wineboot.log" 2>&1 </dev/null || {
    echo "wine-session: wineboot failed; see $builddir/wineboot.log" >&2
    exit 1
  }
  # An unhandled exception must end the program, not open a dialog that waits forever.
  timeout 60 "$WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    >/dev/null 2>&1 </dev/null
  # A virtual desktop as large as the screen: Wine then draws window captions and
  # frames itself (a bare Xvfb has no window manager to do it).
  timeout 60 "$WINE" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f \
    >/dev/null 2>&1 </dev/null
  timeout 60 "$WINE" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$SCREEN" /f \
    >/dev/null 2>&1 </dev/null
  # The desktop process, started now, outside any test runner: started later by the first
  # window of a test, it would inherit that runner's output pipe and hold it open forever.
  setsid "$WINE" explorer "/desktop=Default,$SCREEN" >/dev/null 2>&1 </dev/null &
  for _ in $(seq 200); do
    xwininfo -root -tree 2>/dev/null | grep -q "Wine desktop" && break
    sleep 0.1
  done
  echo "wine-session: started on $DISPLAY (prefix $prefix)"
}

stop_session() {
  if [ -d "$prefix" ]; then
    WINEPREFIX="$prefix" "$WINESERVER" -k 2>/dev/null || true
  fi
  if xvfb_alive; then
    kill "$SESSION_XVFB_PID" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$SESSION_XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
  fi
  rm -f "$state"
}

case "$action" in
  start)
    start
    ;;
  exec)
    [ $# -ge 1 ] || usage
    [ -f "$state" ] || { echo "wine-session: no session in $builddir; run start first" >&2; exit 1; }
    session_env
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
