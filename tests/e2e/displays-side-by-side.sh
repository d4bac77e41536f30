#!/bin/sh
# Two end-to-end scripts at once, beside X servers that look like another
# build root's: each holds a display number through Xvfb's abstract socket
# only, its files in this root's /tmp removed. A script that chose its number
# by looking at /tmp would take a held one: its server would not start, or
# its clients would reach the holder. Both must pass on servers of their own.
#   displays-side-by-side.sh PROJECT_DIR CORVANE_OS DECK_DRIVER.so OUTPUT_FOLDER
set -eu
project="$1"; bin="$2"; driver="$3"; outdir="$4"
mkdir -p "$outdir"
. "$project/tools/free-display.sh"
holders=""
logs=$(mktemp -d)
cleanup() {
  for pid in $holders; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$logs"
}
trap cleanup EXIT

# hide_traces N: what another root's server leaves in this root: nothing but
# its abstract socket
hide_traces() { rm -f "/tmp/.X11-unix/X$1" "/tmp/.X$1-lock"; echo "display :$1 is held by a server this root cannot see"; }

# The next numbers Xvfb itself would hand out, where a chooser that reads
# /tmp from display 0 would look too.
for i in 1 2 3; do
  free_display_start -screen 0 64x64x24
  holders="$holders $free_display_pid"
  hide_traces "${free_display#:}"
  free_display_pid=""; rm -rf "$free_display_dir"; free_display_dir=""
done

"$project/tests/smoke/host-under-xvfb.sh" "$bin" "$outdir/side-by-side-host.png" >"$logs/host.log" 2>&1 &
host=$!
CORVANE_SHOT="$outdir/side-by-side-deck.png" \
  "$project/tests/e2e/deck-under-xvfb.sh" "$bin" "$driver" "$outdir/side-by-side-deck" >"$logs/deck.log" 2>&1 &
deck=$!
status=0
wait "$host" || { status=1; echo "FAIL: the host script beside the deck script:"; cat "$logs/host.log"; }
wait "$deck" || { status=1; echo "FAIL: the deck script beside the host script:"; cat "$logs/deck.log"; }
# A client that reached a holder instead of its own server would have drawn
# on the holder's tiny screen.
for shot in side-by-side-host side-by-side-deck; do
  size=$(identify -format '%wx%h' "$outdir/$shot.png" 2>/dev/null || echo none)
  if [ "$size" != 1600x1000 ]; then
    status=1; echo "FAIL: $shot.png is $size, not the 1600x1000 screen of the script's own server"
  fi
done
[ $status -ne 0 ] || echo "PASS: both scripts ran on displays of their own"
exit $status
