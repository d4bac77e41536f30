#!/usr/bin/env bash
# Builds everything and runs the whole test suite. On a machine without the
# libraries (Debian bookworm) it first makes the sid build root and runs inside it.
#   tools/test.sh [--preset default|asan] [extra ctest arguments...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
project="$(cd "$here/.." && pwd)"
. "$here/env.sh"

if ! corvane_native_ok; then
  exec "$here/buildroot.sh" run "$here/test.sh" "$@"
fi

preset=default
if [ "${1:-}" = "--preset" ]; then preset="$2"; shift 2; fi
cd "$project"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)" "$@"
