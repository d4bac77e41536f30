#!/bin/sh
# One chat turn end to end: starts corvane_os (real UI module, real engine)
# on a virtual display with the chat driver preloaded, which loads MODEL,
# types a prompt and waits for the turn to end; then takes a screenshot and
# checks that the transcript holds the answer the engine streamed into its
# spool file. Exits 77 (skipped) when the engine answers "not implemented".
#   chat-under-xvfb.sh CORVANE_OS DRIVER.so MODEL.gguf OUTPUT_FOLDER
set -eu
bin="$1"; driver="$2"; model="$3"; outdir="$4"
mkdir -p "$outdir"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export CORVANE_BIN="$bin" CORVANE_DRIVER="$driver" CORVANE_SHOT="$outdir/chat-under-xvfb.png"
export CORVANE_E2E_MODEL="$model" CORVANE_E2E_OUT="$home/transcript.json"
export CORVANE_E2E_PROMPT="Tell me a short story about a fox."
# The bridge's port may be taken by a test running beside this one.
export CORVANE_BRIDGE_PORT=0
xvfb-run -a -s "-screen 0 1600x1000x24" sh -c '
  LD_PRELOAD="$CORVANE_DRIVER" "$CORVANE_BIN" >"$HOME/host.log" 2>&1 &
  pid=$!
  waited=0
  while [ ! -s "$CORVANE_E2E_OUT" ] && kill -0 "$pid" 2>/dev/null && [ $waited -lt 210 ]; do
    sleep 1; waited=$((waited + 1))
  done
  sleep 1
  xwd -root -silent | convert xwd:- "$CORVANE_SHOT" || true
  kill "$pid" 2>/dev/null || true
'
if [ ! -s "$CORVANE_E2E_OUT" ]; then
  echo "the chat driver wrote no transcript; host log:"; cat "$home/host.log"; exit 1
fi
cp "$CORVANE_E2E_OUT" "$outdir/transcript.json"
echo "screenshot: $CORVANE_SHOT"
python3 - "$CORVANE_E2E_OUT" <<'PY'
import json, re, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
print(json.dumps(report, ensure_ascii=False, indent=1))
banner = report.get("banner", "")
if re.search(r"\(code -2\)", banner):
    print("SKIP: the engine answered not-implemented (-2): " + banner)
    sys.exit(77)
problems = []
if report.get("error"):
    problems.append(report["error"])
if banner:
    problems.append("status banner: " + banner)
if report.get("userTurns") != ["Tell me a short story about a fox."]:
    problems.append("the transcript does not hold the typed prompt")
answers = report.get("assistantTurns", [])
answer = answers[0] if len(answers) == 1 else ""
placeholders = ("\u26a1", "\u23f9")
if not answer.strip() or answer.startswith(placeholders):
    problems.append("no answer in the transcript: %r" % answer)
spool = report.get("spool", "").strip()
stop_mark = "\n\n\u23f9 *[Stopped by user]*"
if report.get("stoppedByDriver"):
    # Stopped after the driver's wait: the answer so far, with the stop mark.
    print("NOTE: the turn outlived the driver's wait and was stopped like a user would")
    if not answer.endswith(stop_mark):
        problems.append("the stopped turn does not carry the stop mark")
    answer = answer[: -len(stop_mark)] if answer.endswith(stop_mark) else answer
answer = answer.strip()
if not spool:
    problems.append("the engine streamed nothing into the spool file")
elif not answer or not (answer == spool or spool.startswith(answer) or answer.startswith(spool)):
    problems.append("the transcript's answer differs from the streamed text")
if problems:
    print("FAIL: " + "; ".join(problems))
    sys.exit(1)
print("PASS: the transcript holds the streamed answer (%d characters)" % len(answer))
PY
