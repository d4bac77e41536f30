#!/bin/sh
# Runs a command inside the build root as the user who started it through sudo.
# tools/buildroot.sh sets, after its mounts (which need root):
#   CORVANE_CALLER=UID:GID:GROUP,GROUP...   the user to become
#   CORVANE_CALLER_HOME=/home/NAME          that user's home, bound at its own path
# Without CORVANE_CALLER the command runs as it is (as root).
#   as-caller.sh CMD [ARG...]
set -eu
caller="${CORVANE_CALLER:-}"
home="${CORVANE_CALLER_HOME:-}"
unset CORVANE_CALLER CORVANE_CALLER_HOME
if [ -z "$caller" ]; then
  exec "$@"
fi
uid="${caller%%:*}"; rest="${caller#*:}"; gid="${rest%%:*}"; groups="${rest#*:}"
[ -n "$groups" ] && [ "$groups" != "$rest" ] || groups="$gid"
export HOME="$home" USER="${SUDO_USER:-$uid}" LOGNAME="${SUDO_USER:-$uid}"
unset SUDO_UID SUDO_GID SUDO_USER SUDO_COMMAND
exec setpriv --reuid="$uid" --regid="$gid" --groups="$groups" --inh-caps=-all --bounding-set=-all -- "$@"
