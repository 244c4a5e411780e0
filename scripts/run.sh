#!/usr/bin/env bash
# Builds the updater and runs a real update as a user would: the program vendors ship,
# build/win32/bm_updater.exe (i686), under Wine's 32-bit loader in a WoW64 prefix, on a
# virtual display, in the folder demo/. The "installed application" in demo/app is
# version 1.0 with its companion process BrindlemarkSR.exe running; the package
# demo/update.zip brings version 2.0 of Brindlemark.exe (a small program that leaves
# started.txt next to itself when it runs). Prints demo/updater.log, the updated files and
# the marker, and saves a screenshot of the progress window, taken during the update, as
# demo/window.png.
#
# Where the processor runs no 32-bit programs, qemu's user-mode emulator runs Wine's
# 32-bit loader (scripts/i686.sh: registered for this run only, removed however it ends).
# Where neither can be had, the demo runs the x86_64 test build,
# build/win64/bm_updater.exe, and says so. Which one applies, the win32 build folder
# says (BM_WINE_RUNS in its cache, found when it was configured).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$BM_ROOT"
root=$BM_ROOT

scripts/bootstrap.sh
cmake --preset win32 >/dev/null
# The whole demo, the session's prefix included, runs with the emulator registered.
reexec_where_build_runs build/win32 "$@"

# The shipped program, with the helper programs of its own build (the companion and the
# sample application).
step "build"
build=win32
wine_runs=$(wine_runs build/win32)
how="32-bit programs run $wine_runs"
if [ "$wine_runs" = none ]; then
  echo "run: this machine cannot run the shipped i686 bm_updater.exe (no 32-bit programs, natively or emulated, or no Wine 32-bit loader): the demo runs the x86_64 test build, build/win64/bm_updater.exe"
  cmake --build --preset win32 --target bm_updater
  cmake --preset win64 >/dev/null
  build=win64
  how=64-bit
fi
loader=$(cache_value "build/$build" BM_WINE_LOADER)
cmake --build --preset "$build" --target bm_updater BrindlemarkSR sample_app
echo "demo program: build/$build/bm_updater.exe ($(file -b "build/$build/bm_updater.exe" | cut -d, -f1)), loader $loader ($how)"

# A session of its own, apart from the test runs' one.
session=$root/build/run
BM_WINE_LOADER=$loader scripts/wine-session.sh start "$session"
on_exit 'scripts/wine-session.sh stop "$session"'
in_session() { "$root/scripts/wine-session.sh" exec "$session" "$@"; }

demo=$root/demo
programs=$root/build/$build/tests/win
mkdir -p "$demo"
rm -rf "$demo/updater.log" "$demo/window.png" "$demo/update.zip" "$demo/app"

step "prepare: demo/app (version 1.0, companion running) and demo/update.zip (version 2.0)"
mkdir -p "$demo/app"
printf '1.0\n' >"$demo/app/version.txt"
cp "$programs/BrindlemarkSR.exe" "$demo/app/"
python3 tests/win/make_packages.py "$demo/package" "$programs/sample_app.exe"
mv "$demo/package/update.zip" "$demo/update.zip"
rm -rf "$demo/package"
python3 -m zipfile -l "$demo/update.zip"
# The companion runs until it is stopped (or for 120 s at most).
"$root/scripts/wine-session.sh" exec "$session" timeout 150 "$loader" "$demo/app/BrindlemarkSR.exe" 120 &
companion=$!
sleep 1  # time for Wine to start it
if kill -0 "$companion" 2>/dev/null; then
  echo "companion BrindlemarkSR.exe running"
else
  echo "run: the companion did not start" >&2
fi

updater_args=(-bundle "$(windows_path "$demo/update.zip")" -inst-dir "$(windows_path "$demo/app")" -app-name Brindlemark)

step "run: bm_updater.exe ${updater_args[*]}"
( cd "$demo" && in_session timeout 120 "$loader" "$root/build/$build/bm_updater.exe" "${updater_args[@]}" ) &
updater=$!

# The window is an X window named after its caption inside Wine's desktop window; its
# geometry (WxH+X+Y, within the desktop, which covers the screen) is read afresh for
# every shot: Wine may map it at the desktop's corner first and move it to the middle
# of the screen a moment later.
window_geometry() {
  in_session xwininfo -root -tree 2>/dev/null | awk '/"Larkspire"/ { print $(NF-1); exit }'
}
geometry=""
for _ in $(seq 200); do
  geometry=$(window_geometry)
  [ -n "$geometry" ] && break
  kill -0 "$updater" 2>/dev/null || break
  sleep 0.1
done
if [ -n "$geometry" ]; then
  # The window with a margin of 20 pixels. Shots are taken every quarter second for as
  # long as the updater runs, and one is kept once it shows the painted window (its text
  # and bar give it far more colours than the frame and the desktop alone); a second, a
  # moment later, replaces it, so the marquee has moved on from its first position.
  painted=0
  for _ in $(seq 240); do
    sleep 0.25
    geometry=$(window_geometry)
    [ -n "$geometry" ] || break
    IFS='x+' read -r width height left top <<<"$geometry"
    in_session import -window root -crop "$((width + 40))x$((height + 40))+$((left - 20))+$((top - 20))" \
      +repage "$demo/window.next.png" 2>/dev/null || break
    if [ "$(convert "$demo/window.next.png" -format '%k' info:)" -gt 12 ]; then
      mv "$demo/window.next.png" "$demo/window.png"
      shot="${width}x${height} window at $left,$top"
      painted=$((painted + 1))
      [ "$painted" -ge 2 ] && break
    fi
    kill -0 "$updater" 2>/dev/null || break
  done
  rm -f "$demo/window.next.png"
  if [ -f "$demo/window.png" ]; then
    echo "screenshot: demo/window.png ($shot)"
  else
    echo "run: the progress window closed before a screenshot could be taken" >&2
  fi
else
  echo "run: the progress window did not appear" >&2
fi

# The update ends the process by itself; should the window still be there, it gets a
# close request, as from another program.
if ! wait_for_exit "$updater" 100; then
  in_session timeout 20 "$loader" taskkill /im bm_updater.exe >/dev/null
fi
status=0
wait "$updater" || status=$?
echo "exit status: $status"

step "demo/updater.log"
cat "$demo/updater.log"

# Not stopped by the update (it should have been): end it here.
sleep 0.5
kill -0 "$companion" 2>/dev/null && kill "$companion"
companion_status=0
wait "$companion" || companion_status=$?
echo
echo "companion BrindlemarkSR.exe ended with status $companion_status (0: stopped by the update)"

step "demo/app after the update"
( cd "$demo/app" && find . -type f -printf '%-24p %8s bytes\n' | sort )
echo "version.txt: $(cat "$demo/app/version.txt")"

step "demo/app/started.txt: the updated application's own record of its start"
for _ in $(seq 50); do
  [ -f "$demo/app/started.txt" ] && break
  sleep 0.1
done
if [ -f "$demo/app/started.txt" ]; then
  cat "$demo/app/started.txt"
  echo
else
  echo "run: the application did not start" >&2
fi
