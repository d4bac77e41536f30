#!/usr/bin/env bash
# Builds everything and starts corvane_os on the caller's display: Wayland
# (Qt's wayland platform where it is installed), else X11 with its authority
# file. Only without any display does it run headless under Xvfb.
#   tools/run.sh [arguments passed to corvane_os...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
project="$(cd "$here/.." && pwd)"
. "$here/env.sh"

if ! corvane_native_ok; then
  exec "$here/buildroot.sh" run "$here/run.sh" "$@"
fi

cd "$project"
# The suite's display test runs this in a tree it has just built, beside other
# tests that use those binaries: CORVANE_RUN_BUILT=1 starts them as they are.
if [ -z "${CORVANE_RUN_BUILT:-}" ]; then
  cmake --preset default >/dev/null
  corvane_mend_ninja_log build/default
  cmake --build --preset default -j "$(nproc)"
fi
bin="$project/build/default/bin/corvane_os"

# An X display is usable when it is a TCP one (host:N) or its local socket
# exists; ":1.0" names screen 0 of display 1, whose socket is X1.
x_display_ok() {
  local d="${DISPLAY:-}"
  [ -n "$d" ] || return 1
  case "$d" in
    :*|unix:*) ;;
    *) return 0 ;;
  esac
  local n="${d#*:}"; n="${n%%.*}"
  [ -S "/tmp/.X11-unix/X$n" ]
}

wayland_ok() {
  local w="${WAYLAND_DISPLAY:-}"
  [ -n "$w" ] || return 1
  case "$w" in /*) ;; *) w="${XDG_RUNTIME_DIR:-/nonexistent}/$w" ;; esac
  [ -S "$w" ]
}

qt_has_wayland() {
  local dir
  for dir in /usr/lib/*/qt6/plugins/platforms /usr/lib/qt6/plugins/platforms; do
    ls "$dir"/libqwayland*.so >/dev/null 2>&1 && return 0
  done
  return 1
}

if [ -z "${QT_QPA_PLATFORM:-}" ]; then
  if wayland_ok && qt_has_wayland; then
    export QT_QPA_PLATFORM=wayland
  elif x_display_ok; then
    export QT_QPA_PLATFORM=xcb  # XWayland on a Wayland desktop
  fi
fi
if [ -n "${QT_QPA_PLATFORM:-}" ]; then
  exec "$bin" "$@"
fi

port="${CORVANE_BRIDGE_PORT:-8072}"
where="http://127.0.0.1:$port/v1/chat/completions"
[ "$port" != 0 ] || where="a free port of 127.0.0.1 (CORVANE_BRIDGE_PORT=0), path /v1/chat/completions"
echo "run.sh: no display found: corvane_os runs headless under Xvfb;" \
     "its chat-completions bridge listens on $where" >&2
exec "$here/on-free-display.sh" -s "-screen 0 1600x1000x24" "$bin" "$@"
