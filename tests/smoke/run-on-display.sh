#!/bin/sh
# The README's start command on the caller's display: starts a throwaway X
# server on a display number Xvfb found free, runs tools/run.sh with DISPLAY set to
# it, and checks that the window appears on that server (a bare root window has
# one colour) and that run.sh did not fall back to a headless server of its own.
# Then, with no display at all, run.sh must say that it runs headless and where
# the bridge listens.
#   run-on-display.sh PROJECT_DIR OUTPUT_FOLDER
set -eu
project="$1"; outdir="$2"
mkdir -p "$outdir"
work=$(mktemp -d)
xpid=""; app=""
cleanup() {
  [ -z "$app" ] || kill -TERM "-$app" 2>/dev/null || true
  [ -z "$xpid" ] || free_display_stop
  rm -rf "$work"
}
trap cleanup EXIT

# run.sh builds the default tree first. Inside the suite that tree is built
# already and other tests use its binaries, so run.sh is told to start them as
# they are (CORVANE_RUN_BUILT); they must be up to date: say what is pending
# and stop otherwise.
pending=$(ninja -C "$project/build/default" -n 2>&1 | grep -v '^ninja: Entering' || true)
if [ "$pending" != "ninja: no work to do." ]; then
  echo "FAIL: the default build still has work to do, so run.sh would build:"
  printf '%s\n' "$pending" | head -20; exit 1
fi

. "$project/tools/free-display.sh"
free_display_start -screen 0 1280x800x24 -br
xpid=$free_display_pid
n=${free_display#:}

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"
export CORVANE_BRIDGE_PORT=0  # tests beside this one may hold 8072
export CORVANE_RUN_BUILT=1
unset WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_RUNTIME_DIR

colours() { xwd -root -silent -display ":$n" | convert xwd:- -format "%k" info:; }
# A checksum of the screen is cheap; counting colours is not, so the colours
# are counted only once the screen has changed.
screen_sum() { xwd -root -silent -display ":$n" | md5sum; }
blank=$(screen_sum)

# screen 0 of the display: run.sh must find its socket X$n
DISPLAY=":$n.0" setsid "$project/tools/run.sh" >"$work/run.log" 2>&1 &
app=$!
shown=0; waited=0
while [ $waited -lt 120 ] && kill -0 "$app" 2>/dev/null; do
  sleep 1; waited=$((waited + 1))
  [ "$(screen_sum 2>/dev/null)" != "$blank" ] || continue
  sleep 1  # let the first frame finish drawing
  c=$(colours 2>/dev/null || echo 0)
  if [ "$c" -gt 8 ]; then shown=1; break; fi
done
xwd -root -silent -display ":$n" | convert xwd:- "$outdir/run-on-display.png" || true
kill -TERM "-$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
app=""
if grep -q headless "$work/run.log"; then
  echo "FAIL: run.sh ignored DISPLAY=:$n.0 and went headless:"; cat "$work/run.log"; exit 1
fi
if [ $shown -ne 1 ]; then
  echo "FAIL: no window appeared on display :$n (screen colours: $(colours || true)); run.sh log:"
  cat "$work/run.log"; exit 1
fi
echo "the window appeared on display :$n ($c colours, after ${waited} s)"

# no display: headless, and it says so
env -u DISPLAY setsid "$project/tools/run.sh" >"$work/headless.log" 2>&1 &
app=$!
waited=0
while [ $waited -lt 60 ] && ! grep -q "headless" "$work/headless.log"; do sleep 1; waited=$((waited + 1)); done
if ! grep -q "runs headless under Xvfb.*bridge listens on .*127.0.0.1.*/v1/chat/completions" "$work/headless.log"; then
  echo "FAIL: without a display run.sh did not say it runs headless and where the bridge listens:"
  cat "$work/headless.log"; exit 1
fi
echo "PASS"
