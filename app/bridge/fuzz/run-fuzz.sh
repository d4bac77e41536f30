#!/bin/sh
# Runs the request fuzz target for a bounded time from a few seed bodies.
#   run-fuzz.sh FUZZER SECONDS WORKDIR
# A crash or a sanitizer report ends it non-zero and leaves the input in WORKDIR.
set -eu
fuzzer="$(realpath "$1")"; seconds="$2"; work="$3"
rm -rf "$work"; mkdir -p "$work/seeds" "$work/corpus"
cd "$work"
printf '{"model":"m","messages":[{"role":"user","content":"hi"}],"max_tokens":8}' >seeds/plain
printf '{"messages":[{"role":"assistant","tool_calls":[{"function":{"name":"f","arguments":"{\\"a\\":[1]}"}}]},{"role":"tool","name":"f","content":"ok"}],"tools":[{"type":"function","function":{"name":"f","parameters":{"properties":{"a":{"type":"array"}},"required":["a"]}}}]}' >seeds/tools
printf '{"messages":[{"role":"user","content":[{"type":"text","text":"a"},{"x":{}}]}]}' >seeds/parts
printf '<tool_call>{"name":"f","arguments":{"a":[[1]]}}</tool_call><tool_call><function=g><parameter=x>[1]</parameter></function>' >seeds/model-output
printf 'POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:8072\r\nTransfer-Encoding: chunked\r\n\r\n4;x=1\r\n{"a"\r\n1\r\n}\r\n0\r\nT: 1\r\n\r\nGET / HTTP/1.0\r\n\r\n' >seeds/chunked-request
printf 'HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\n{}HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n' >seeds/replies
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 corpus seeds
