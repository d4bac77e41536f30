# Sourced by the end-to-end scripts: runs the host on a virtual display.
#
# run_host: starts $CORVANE_BIN with $CORVANE_DRIVER preloaded on an X server
# of its own (tools/on-free-display.sh), waits until the driver has written $CORVANE_E2E_OUT (at most
# ${CORVANE_E2E_WAIT:-370} s, or until the host ends), takes a screenshot of
# the whole screen into $CORVANE_SHOT when that is set, and stops the host.
# The host's output goes to $HOME/host.log.
corvane_tools="$(cd "$(dirname "$0")/../../tools" && pwd)"

run_host() {
"$corvane_tools/on-free-display.sh" -s "-screen 0 1600x1000x24" sh -c '
  LD_PRELOAD="$CORVANE_DRIVER" "$CORVANE_BIN" >"$HOME/host.log" 2>&1 &
  pid=$!
  waited=0
  while [ ! -s "$CORVANE_E2E_OUT" ] && kill -0 "$pid" 2>/dev/null && [ $waited -lt "${CORVANE_E2E_WAIT:-370}" ]; do
    sleep 1; waited=$((waited + 1))
  done
  if [ -n "${CORVANE_SHOT:-}" ]; then
    sleep 1
    xwd -root -silent | convert xwd:- "$CORVANE_SHOT"
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
'
}

# fresh_home: a new, empty home for the host, removed when the script ends;
# sets $home.
fresh_home() {
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
}

# check_picture FILE: fails unless FILE is a picture of more than one colour
# (a screen of one colour means the window never drew).
check_picture() {
  if [ ! -s "$1" ]; then
    echo "no picture was saved: $1"; exit 1
  fi
  colours=$(convert "$1" -format %k info:)
  if [ "${colours:-0}" -lt 16 ]; then
    echo "the picture is blank ($colours colours): $1"; exit 1
  fi
}
