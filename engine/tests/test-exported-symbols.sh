#!/bin/sh
# The shared library exports the C interface and nothing else: every defined
# dynamic symbol must be cv_g72_*, and all 25 exports must be there.
set -eu
lib="$1"
defined=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
stray=$(printf '%s\n' "$defined" | grep -v '^cv_g72_' || true)
if [ -n "$stray" ]; then
  echo "symbols beyond the C interface:"; printf '%s\n' "$stray"; exit 1
fi
count=$(printf '%s\n' "$defined" | grep -c '^cv_g72_')
if [ "$count" -ne 25 ]; then
  echo "expected 25 cv_g72_* exports, found $count:"; printf '%s\n' "$defined"; exit 1
fi
echo "ok: $count exports"
