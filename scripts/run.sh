#!/usr/bin/env bash
# Builds the updater and runs it as a user would: the x86_64 build under Wine, on a
# virtual display, in the folder demo/. Prints demo/updater.log and saves a screenshot of
# the progress window, taken while it is shown, as demo/window.png.
#
# It also builds the shipped 32-bit program, build/win32/bm_updater.exe (it cannot run
# here: no 32-bit loader).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/bootstrap.sh

step() { printf '\n=== %s\n' "$*"; }

step "build"
for preset in win64 win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

# A session of its own, apart from the test runs' one.
session=$root/build/run
scripts/wine-session.sh start "$session"
trap 'scripts/wine-session.sh stop "$session"' EXIT
in_session() { "$root/scripts/wine-session.sh" exec "$session" "$@"; }

demo=$root/demo
mkdir -p "$demo"
rm -f "$demo/updater.log" "$demo/window.png"

# Wine sees the Linux path /a/b as Z:\a\b.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# The command line of the demo run. No update package yet: the log shows the start and
# the window stays until it is closed below.
updater_args=(-bundle "$(windows_path "$demo/update.zip")" -inst-dir "$(windows_path "$demo/app")" -app-name Sample)

step "run: bm_updater.exe ${updater_args[*]}"
( cd "$demo" && in_session timeout 120 /usr/lib/wine/wine64 "$root/build/win64/bm_updater.exe" "${updater_args[@]}" ) &
updater=$!

# The window is an X window named after its caption inside Wine's desktop window.
geometry=""
for _ in $(seq 200); do
  geometry=$(in_session xwininfo -root -tree 2>/dev/null | awk '/"Larkspire"/ { print $(NF-1); exit }')
  [ -n "$geometry" ] && break
  kill -0 "$updater" 2>/dev/null || break
  sleep 0.1
done
if [ -n "$geometry" ]; then
  sleep 1  # the first paint and a step of the marquee
  # geometry is WxH+X+Y: take the window with a margin of 20 pixels.
  IFS='x+' read -r width height left top <<<"$geometry"
  in_session import -window root -crop "$((width + 40))x$((height + 40))+$((left - 20))+$((top - 20))" \
    +repage "$demo/window.png"
  echo "screenshot: demo/window.png (${width}x${height} window at $left,$top)"
else
  echo "run: the progress window did not appear" >&2
fi

# A real update ends the process by itself; without one the window stays, so it gets a
# close request, as from another program.
for _ in $(seq 100); do
  kill -0 "$updater" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$updater" 2>/dev/null; then
  in_session timeout 20 /usr/lib/wine/wine64 taskkill /im bm_updater.exe >/dev/null
fi
status=0
wait "$updater" || status=$?
echo "exit status: $status"

step "demo/updater.log"
cat "$demo/updater.log"
