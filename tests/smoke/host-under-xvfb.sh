#!/bin/sh
# Starts corvane_os with the real UI module on a virtual display, takes a
# screenshot once the window is up, and checks that the host is still running
# and that the screen shows more than an empty background.
#   host-under-xvfb.sh CORVANE_OS SCREENSHOT.png
set -eu
bin="$1"; shot="$2"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export CORVANE_SHOT="$shot" CORVANE_BIN="$bin"
xvfb-run -a -s "-screen 0 1600x1000x24" sh -c '
  "$CORVANE_BIN" >"$HOME/host.log" 2>&1 &
  pid=$!
  sleep 6
  if ! kill -0 "$pid" 2>/dev/null; then echo "corvane_os ended early:"; cat "$HOME/host.log"; exit 1; fi
  xwd -root -silent | convert xwd:- "$CORVANE_SHOT"
  kill "$pid"
'
# A window with content has many colours; a bare root window has one.
colours=$(convert "$shot" -format "%k" info:)
echo "screenshot $shot: $colours colours"
[ "$colours" -gt 8 ]
