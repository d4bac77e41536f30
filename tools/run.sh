#!/usr/bin/env bash
# Builds everything and starts corvane_os. Without a display it runs under Xvfb.
#   tools/run.sh [arguments passed to corvane_os...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
project="$(cd "$here/.." && pwd)"
. "$here/env.sh"

if ! corvane_native_ok; then
  exec "$here/buildroot.sh" run "$here/run.sh" "$@"
fi

cd "$project"
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
bin="$project/build/default/bin/corvane_os"
d="${DISPLAY:-}"; display_socket="/tmp/.X11-unix/X${d#*:}"; display_socket="${display_socket%%.*}"
if [ -n "${DISPLAY:-}" ] && [ -S "$display_socket" ]; then
  exec "$bin" "$@"
fi
exec xvfb-run -a -s "-screen 0 1600x1000x24" "$bin" "$@"
