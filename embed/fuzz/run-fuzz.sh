#!/bin/sh
# Runs the decoder fuzz target for a bounded time from a few seed messages.
#   run-fuzz.sh FUZZER SECONDS WORKDIR
# A crash, a sanitizer report or a failed round trip ends it non-zero and
# leaves the input in WORKDIR.
set -eu
fuzzer="$(realpath "$1")"; seconds="$2"; work="$3"
rm -rf "$work"; mkdir -p "$work/seeds" "$work/corpus"
cd "$work"
# one message of each shape: string, map, list with an aligned double,
# aligned int64 list, a method call and an error envelope
printf '\007\005hello' >seeds/string
printf '\015\001\007\001a\003\001\000\000\000' >seeds/map
printf '\014\003\001\000\006\000\000\000\000\000\000\000\000\000\370\077' >seeds/list
printf '\012\002\000\000\000\000\000\000\001\000\000\000\000\000\000\000\377\377\377\377\377\377\377\377' >seeds/int64list
printf '\007\016getSystemStats\000' >seeds/call
printf '\001\007\004oops\000\000' >seeds/error
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 corpus seeds
