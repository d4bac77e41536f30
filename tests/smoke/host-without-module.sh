#!/bin/sh
# corvane_os without a usable UI module must say why and end with code 1 at
# once, showing nothing: once with no data folder, once with a module file
# that is not a library. A host that waited for its window to be closed runs
# into the time limit instead.
#   host-without-module.sh CORVANE_OS
set -eu
bin="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME"
# The host looks for data/ beside its executable: a copy stands in a folder
# of its own, finding its libraries where the build put them.
export LD_LIBRARY_PATH="$(dirname "$bin")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

run_case() {
  name="$1"; dir="$work/$name"
  mkdir -p "$dir"; cp "$bin" "$dir/corvane_os"
  [ "$name" = broken ] && { mkdir -p "$dir/data"; echo "not a library" >"$dir/data/libapp.so"; }
  rc=0
  timeout 20 "$dir/corvane_os" >"$dir/out.log" 2>&1 || rc=$?
  if [ "$rc" -ne 1 ]; then echo "$name: exit code $rc, expected 1"; cat "$dir/out.log"; exit 1; fi
  if ! grep -q "The UI module could not be loaded." "$dir/out.log"; then echo "$name: no reason given"; cat "$dir/out.log"; exit 1; fi
  echo "$name: exit 1: $(grep 'could not be loaded' "$dir/out.log")"
}
run_case missing
run_case broken
