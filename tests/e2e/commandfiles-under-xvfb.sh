#!/bin/sh
# An outside tool drives the real host (real UI module and engine) on a
# virtual display through command files alone: with MODEL copied into the
# sandbox's models folder, it writes cmd.json (a temporary file renamed into
# place, as a careful tool does) for "status", "load_model" "auto" and a
# prompt, and reads each answer from result.json. The prompt's answer must be
# in the result, in the chat on screen (the chat driver, preloaded, only opens
# the chat tab and reads the transcript; a screenshot is kept) and in the chat
# session file. Anything short of that (a time-out, an error result, no
# screenshot) fails.
#   commandfiles-under-xvfb.sh CORVANE_OS DRIVER.so MODEL.gguf OUTPUT_FOLDER
set -eu
if [ "${1:-}" = "--on-display" ]; then
  shift
  sandbox="$HOME/CorvaneOS"; bridge="$sandbox/adb_bridge"
  LD_PRELOAD="$CORVANE_DRIVER" "$CORVANE_BIN" >"$HOME/host.log" 2>&1 &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
  n=0
  # send JSON: writes the command the way a tool that avoids torn reads does.
  send() {
    printf '%s' "$1" >"$bridge/cmd.json.part"
    mv "$bridge/cmd.json.part" "$bridge/cmd.json"
  }
  # await ID SECONDS: waits for result.json to answer the command ID, keeps it.
  await() {
    waited=0
    while [ $waited -lt "$2" ]; do
      if [ -s "$bridge/result.json" ] && python3 -c '
import json, sys
sys.exit(0 if json.load(open(sys.argv[1], encoding="utf-8")).get("id") == sys.argv[2] else 1)' \
          "$bridge/result.json" "$1" 2>/dev/null; then
        cp "$bridge/result.json" "$HOME/result-$1.json"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || { echo "the host ended early"; return 1; }
      sleep 0.25; waited=$((waited + 1))
    done
    echo "no result for $1"; return 1
  }
  # Until the start-up's models scan has recorded the model, status shows none.
  tries=0
  while :; do
    tries=$((tries + 1)); send "{\"id\":\"status-$tries\",\"cmd\":\"status\"}"
    await "status-$tries" 240 || exit 1
    python3 -c 'import json,sys; sys.exit(0 if json.load(open(sys.argv[1]))["downloaded_models"] else 1)' \
      "$HOME/result-status-$tries.json" && break
    [ $tries -lt 40 ] || { echo "the models scan never recorded the model"; exit 1; }
    sleep 0.5
  done
  cp "$HOME/result-status-$tries.json" "$HOME/result-status.json"
  send '{"id":"load","cmd":"load_model","model_id":"auto"}'
  await load 480 || exit 1
  send "{\"id\":\"ask\",\"prompt\":\"$CORVANE_E2E_PROMPT\",\"mute_tts\":true}"
  await ask 1440 || exit 1
  # The driver writes what the chat shows once the turn's end is on screen.
  waited=0
  while [ ! -s "$CORVANE_E2E_OUT" ] && [ $waited -lt 60 ]; do sleep 1; waited=$((waited + 1)); done
  sleep 1
  xwd -root -silent | convert xwd:- "$CORVANE_SHOT"
  exit 0
fi

bin="$1"; driver="$2"; model="$3"; outdir="$4"
mkdir -p "$outdir"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export CORVANE_BIN="$bin" CORVANE_DRIVER="$driver" CORVANE_SHOT="$outdir/commandfiles-under-xvfb.png"
export CORVANE_E2E_OUT="$home/transcript.json" CORVANE_E2E_WATCH=1
export CORVANE_E2E_PROMPT="Tell me a short story about a fox."
# The bridge's port may be taken by a test running beside this one.
export CORVANE_BRIDGE_PORT=0
unset CORVANE_DRIVE_D CORVANE_DRIVE_C
# The sandbox as the host makes it (private folders), with the model in it.
mkdir -m 700 "$home/CorvaneOS" "$home/CorvaneOS/models" "$home/CorvaneOS/adb_bridge"
cp "$model" "$home/CorvaneOS/models/fox-teller-chatml.gguf"

status=0
"$(dirname "$0")/../../tools/on-free-display.sh" -s "-screen 0 1600x1000x24" sh "$0" --on-display || status=$?
for f in "$home"/result-*.json "$CORVANE_E2E_OUT"; do [ -s "$f" ] && cp "$f" "$outdir/"; done
if [ $status -ne 0 ]; then
  echo "the command-file run failed; host log:"; cat "$home/host.log"; exit 1
fi
. "$(dirname "$0")/xvfb-host.sh"
check_picture "$CORVANE_SHOT"
echo "screenshot: $CORVANE_SHOT"
python3 - "$home" <<'PY'
import json, re, sys
home = sys.argv[1]
def load(name):
    with open(home + "/" + name, encoding="utf-8") as f:
        return json.load(f)
problems = []
keys = ["id", "status", "error", "device_model", "soc_model", "android_release", "loaded_model",
        "downloaded_models", "route_gear", "gear_label", "active_channels", "total_sweeps", "gen_tokens",
        "tok_per_sec", "wall_sec", "ufs_mb_per_sec", "ufs_streamed_mb", "ufs_slices", "zero_stall_pct",
        "rolling_active_mb", "moe_page_bloat_mb", "vm_rss_mb", "ch6_status", "stage1_ms", "math_solved",
        "math_value", "polarity_not", "cognitive_plan", "assistant_prose", "notepad_spoken", "notepad_status",
        "report"]
status, load_result, ask = load("result-status.json"), load("result-load.json"), load("result-ask.json")
for name, result in (("status", status), ("load_model", load_result), ("prompt", ask)):
    print("%s: status %s, error %r, loaded_model %r" % (name, result["status"], result["error"], result["loaded_model"]))
    if list(result) != keys:
        problems.append("%s result keys: %r" % (name, list(result)))
    if result["status"] != "ok":
        problems.append("%s failed: %r" % (name, result["error"]))
if status["loaded_model"] is not None:
    problems.append("a model was loaded before load_model: %r" % status["loaded_model"])
if load_result["loaded_model"] != "fox-teller-chatml.gguf":
    problems.append("load_model loaded %r" % load_result["loaded_model"])
answer = ask["assistant_prose"].strip()
if not answer or ask["gen_tokens"] <= 0:
    problems.append("the prompt's result holds no answer: %r, %d tokens" % (answer, ask["gen_tokens"]))
if "Tell me a short story about a fox." not in ask["report"]:
    problems.append("the report does not show the prompt")
def texts(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for item in value.values():
            yield from texts(item)
    elif isinstance(value, list):
        for item in value:
            yield from texts(item)
saved = list(texts(load("CorvaneOS/corvane_chat_session.json")))
if not answer or not any(answer in text for text in saved):
    problems.append("the chat session file does not hold the answer")
try:
    shown = load("transcript.json")
except OSError:
    shown = {}
    problems.append("the chat driver wrote no transcript")
if shown:
    if shown.get("error"):
        problems.append("chat: " + shown["error"])
    if shown.get("userTurns") != ["Tell me a short story about a fox."]:
        problems.append("the chat shows these prompts: %r" % shown.get("userTurns"))
    if not shown.get("assistantTurns") or answer[:40] not in shown["assistantTurns"][-1]:
        problems.append("the chat does not show the answer: %r" % shown.get("assistantTurns"))
if problems:
    print("FAIL: " + "; ".join(problems))
    sys.exit(1)
print("PASS: status, load_model and a prompt answered through command files (%d-character answer, %d tokens)"
      % (len(answer), ask["gen_tokens"]))
PY
