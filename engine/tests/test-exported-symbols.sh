#!/bin/sh
# The shared library exports the C interface and nothing else: every defined
# dynamic symbol must be cv_g72_*, and the exports are exactly the functions
# the public header declares (the header is the contract, not a count). The
# one admitted other name is gguf_find_key, the engine's answer to the
# inference library's key lookup (it must be there).
#   test-exported-symbols.sh LIBRARY HEADER
set -eu
lib="$1"
header="$2"
defined=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if ! printf '%s\n' "$defined" | grep -qx 'gguf_find_key'; then
  echo "gguf_find_key is not exported: the inference library would not find the vadiv.hadamard keys"; exit 1
fi
defined=$(printf '%s\n' "$defined" | grep -vx 'gguf_find_key')
stray=$(printf '%s\n' "$defined" | grep -v '^cv_g72_' || true)
if [ -n "$stray" ]; then
  echo "symbols beyond the C interface:"; printf '%s\n' "$stray"; exit 1
fi
declared=$(grep -o 'CV_API[^(]*cv_g72_[A-Za-z0-9_]*[[:space:]]*(' "$header" | grep -o 'cv_g72_[A-Za-z0-9_]*' | sort -u)
if [ -z "$declared" ]; then
  echo "no cv_g72_* declarations found in $header"; exit 1
fi
exported=$(printf '%s\n' "$defined" | grep '^cv_g72_' | sort -u)
if [ "$declared" != "$exported" ]; then
  echo "declared but not exported:"; printf '%s\n' "$declared" | grep -vxF "$exported" || true
  echo "exported but not declared:"; printf '%s\n' "$exported" | grep -vxF "$declared" || true
  exit 1
fi
echo "ok: $(printf '%s\n' "$exported" | wc -l) exports, as declared"
