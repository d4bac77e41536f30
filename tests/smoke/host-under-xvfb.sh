#!/bin/sh
# Starts corvane_os with the real UI module on a virtual display and checks
# that the shell itself came up: its start-up record (APP_START) in the
# sandbox's diagnostics log, which only the shell writes, and a screenshot
# with more than an empty background, taken while the host still runs.
#   host-under-xvfb.sh CORVANE_OS SCREENSHOT.png
set -eu
bin="$1"; shot="$2"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
unset CORVANE_DRIVE_C CORVANE_DRIVE_D
export CORVANE_SHOT="$shot" CORVANE_BIN="$bin"
"$(dirname "$0")/../../tools/on-free-display.sh" -s "-screen 0 1600x1000x24" sh -c '
  log="$HOME/CorvaneOS/corvane_crash_telemetry.log"
  "$CORVANE_BIN" >"$HOME/host.log" 2>&1 &
  pid=$!
  waited=0
  until grep -q "\"event\":\"APP_START\"" "$log" 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null; then echo "corvane_os ended before the shell started:"; cat "$HOME/host.log"; exit 1; fi
    if [ "$waited" -ge 40 ]; then echo "no APP_START from the shell after 20 s:"; cat "$HOME/host.log"; kill "$pid"; exit 1; fi
    sleep 0.5; waited=$((waited + 1))
  done
  sleep 1
  if ! kill -0 "$pid" 2>/dev/null; then echo "corvane_os ended early:"; cat "$HOME/host.log"; exit 1; fi
  xwd -root -silent | convert xwd:- "$CORVANE_SHOT"
  kill "$pid"
'
# A window with content has many colours; a bare root window has one.
colours=$(convert "$shot" -format "%k" info:)
echo "screenshot $shot: $colours colours"
[ "$colours" -gt 8 ]
