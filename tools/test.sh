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

# With --preset the one preset runs; by default the whole suite runs in the
# default build and, first, the tests labelled for the sanitizers: engine and
# sanitize (and tsan) under ASan/UBSan, tsan under ThreadSanitizer
# (CORVANE_SKIP_ASAN=1 skips those passes).
presets="default"
if [ "${1:-}" = "--preset" ]; then presets="$2"; shift 2
elif [ -z "${CORVANE_SKIP_ASAN:-}" ]; then presets="asan tsan default"; fi
cd "$project"
suite_started=$SECONDS
timings=""
# timed LABEL CMD...: runs CMD and keeps how long it took for the summary
timed() {
  local label="$1" started=$SECONDS status=0
  shift
  "$@" || status=$?
  timings="$timings$(printf '  %-22s %5d s' "$label" $((SECONDS - started)))
"
  echo "test.sh: $label took $((SECONDS - started)) s"
  return $status
}
summary() {
  printf 'test.sh: times (load average %s):\n%s  %-22s %5d s\n' \
    "$(cut -d' ' -f1-3 /proc/loadavg)" "$timings" "total" $((SECONDS - suite_started))
}
trap summary EXIT

for preset in $presets; do
  cmake --preset "$preset" >/dev/null
  corvane_mend_ninja_log "build/$preset"
  timed "$preset build" cmake --build --preset "$preset" -j "$(nproc)"
  if [ "$preset" = asan ] && [ $# -eq 0 ]; then
    ASAN_OPTIONS=detect_leaks=0 timed "$preset pass" ctest --preset asan -j "$(nproc)" -L '^(engine|sanitize|tsan)$'
  elif [ "$preset" = tsan ] && [ $# -eq 0 ]; then
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" timed "$preset pass" ctest --preset tsan -j "$(nproc)" -L '^tsan$'
  elif [ "$preset" = default ] && [ $# -eq 0 ]; then
    timed "default pass" ctest --preset default -j "$(nproc)" -LE '^device$'
    # The engine once more on a GPU: Mesa's software Vulkan device, which the
    # device tests make visible themselves (their ctest environment).
    timed "device pass" ctest --preset default -j "$(nproc)" -L '^device$' --no-tests=error
  else
    timed "$preset pass" ctest --preset "$preset" -j "$(nproc)" "$@"
  fi
done

# The start command builds the default preset again: after the tests that
# build must have nothing to do, or every start relinks the app.
if [ $# -eq 0 ] && printf '%s\n' $presets | grep -qx default; then
  cmake --preset default >/dev/null
  pending=$(ninja -C build/default -n -d explain 2>&1 | grep -v '^ninja: Entering' || true)
  if [ "$pending" != "ninja: no work to do." ]; then
    echo "test.sh: a build after the tests still has work to do:"
    printf '%s\n' "$pending" | head -40 || true
    exit 1
  fi
  echo "test.sh: a build after the tests has nothing to do"
fi
