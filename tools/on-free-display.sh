#!/bin/sh
# Runs a command on an X server of its own, at a display number Xvfb chose as
# free (tools/free-display.sh), and ends the server afterwards.
#   tools/on-free-display.sh [-s "SERVER ARGS"] CMD [ARG...]
set -eu
. "$(dirname "$0")/free-display.sh"
server_args="-screen 0 1600x1000x24"
if [ "${1:-}" = -s ]; then server_args="$2"; shift 2; fi
[ $# -gt 0 ] || { echo "usage: $0 [-s \"SERVER ARGS\"] CMD [ARG...]" >&2; exit 2; }
trap 'free_display_stop' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
# shellcheck disable=SC2086 # the server's arguments are words
free_display_start $server_args
status=0
DISPLAY="$free_display" "$@" || status=$?
exit $status
