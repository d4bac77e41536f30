#!/bin/sh
# The app started through the build root by a user who called sudo runs as
# that user: tools/as-caller.sh (what tools/buildroot.sh runs after its mounts)
# drops from root to the user id, and the data folder is made in the user's
# home, owned by the user, with mode 0700. Needs root (exit 77 otherwise).
#   data-folder-as-caller.sh PROJECT_DIR CORVANE_OS
set -eu
project="$1"; bin="$2"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root to change to another user"; exit 77; }
uid=$((40000 + $$ % 20000))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
home="$work/user-home"
mkdir "$home" && chown "$uid:$uid" "$home"

CORVANE_CALLER="$uid:$uid:$uid" CORVANE_CALLER_HOME="$home" CORVANE_BRIDGE_PORT=0 \
  XDG_CONFIG_HOME= XDG_DATA_HOME= HOME=/root QT_QPA_PLATFORM=offscreen \
  "$project/tools/as-caller.sh" sh -c '
    echo "running as $(id -u), HOME=$HOME"
    "$0" >"$HOME/host.log" 2>&1 &
    pid=$!
    waited=0
    while [ ! -d "$HOME/CorvaneOS/models" ] && kill -0 "$pid" 2>/dev/null && [ $waited -lt 300 ]; do
      sleep 0.1; waited=$((waited + 1))
    done
    sleep 1
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true' "$bin" | tee "$work/out.log"

grep -q "running as $uid, HOME=$home\$" "$work/out.log" || { echo "FAIL: not run as $uid with its home"; exit 1; }
data="$home/CorvaneOS"
if [ ! -d "$data" ]; then echo "FAIL: no data folder $data; host log:"; cat "$home/host.log" 2>/dev/null; exit 1; fi
set -- $(stat -c '%u %a' "$data")
[ "$1" = "$uid" ] || { echo "FAIL: $data belongs to $1, not $uid"; exit 1; }
[ "$2" = 700 ] || { echo "FAIL: $data has mode $2, not 700"; exit 1; }
[ ! -e /root/CorvaneOS ] || [ "$(stat -c %u /root/CorvaneOS)" != "$uid" ] || { echo "FAIL: made under /root"; exit 1; }
echo "PASS: $data belongs to $uid with mode 700"
