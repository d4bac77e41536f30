#!/bin/sh
# One chat turn end to end: starts corvane_os (real UI module, real engine)
# on a virtual display with the chat driver preloaded, which loads MODEL,
# types a prompt and waits for the turn to end, then stops a second turn as
# soon as its first text shows (MODEL is slow enough for that); then takes a screenshot and checks that the transcript holds the whole
# answer the engine streamed into its spool file, that the first turn ended
# by itself, and that the stopped one carries the stop mark. Then it starts
# the host again with the same home: the saved chat must come back as it was.
# Anything short of that (a time-out, an engine failure, no screenshot) fails.
#   chat-under-xvfb.sh CORVANE_OS DRIVER.so MODEL.gguf OUTPUT_FOLDER
set -eu
. "$(dirname "$0")/xvfb-host.sh"
bin="$1"; driver="$2"; model="$3"; outdir="$4"
mkdir -p "$outdir"
fresh_home
export CORVANE_BIN="$bin" CORVANE_DRIVER="$driver" CORVANE_SHOT="$outdir/chat-under-xvfb.png"
export CORVANE_E2E_MODEL="$model" CORVANE_E2E_OUT="$home/transcript.json"
export CORVANE_E2E_PROMPT="Tell me a short story about a fox."
# The driver ends its run once the stopped turn is saved there.
export CORVANE_E2E_SESSION="$home/CorvaneOS/corvane_chat_session.json"
# The bridge's port may be taken by a test running beside this one.
export CORVANE_BRIDGE_PORT=0
run_host
check_picture "$CORVANE_SHOT"
if [ ! -s "$CORVANE_E2E_OUT" ]; then
  echo "the chat driver wrote no transcript; host log:"; cat "$home/host.log"; exit 1
fi
cp "$CORVANE_E2E_OUT" "$outdir/transcript.json"
echo "screenshot: $CORVANE_SHOT"
python3 - "$CORVANE_E2E_OUT" <<'PY'
import json, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
print(json.dumps(report, ensure_ascii=False, indent=1))
banner = report.get("banner", "")
problems = []
if report.get("error"):
    problems.append(report["error"])
if banner:
    problems.append("status banner: " + banner)
prompt = "Tell me a short story about a fox."
if report.get("userTurns") != [prompt] * 2:
    problems.append("the transcript does not hold the typed prompts: %r" % report.get("userTurns"))
answers = report.get("assistantTurns", [])
placeholders = ("\u26a1", "\u23f9")
# The first turn ended by itself: its figures are shown, and the answer on
# screen is the engine's whole text, no more and no less.
answer = report.get("firstAnswer", "")
spool = report.get("firstSpool", "")
if not report.get("firstTelemetry"):
    problems.append("the first turn shows no end-of-turn figures")
if not answer.strip() or answer.startswith(placeholders):
    problems.append("no answer in the transcript: %r" % answer)
if not spool.strip():
    problems.append("the engine streamed nothing into the spool file")
elif answer.strip() != spool.strip():
    problems.append("the transcript's answer (%d characters) differs from the streamed text (%d characters)"
                    % (len(answer.strip()), len(spool.strip())))
elif len(answers) < 1 or answers[0] != answer:
    problems.append("the first answer changed after its turn ended")
# The second turn was stopped while it ran: once some of its text showed, or
# shortly after it started when the model is faster than the first heartbeat.
# The bubble keeps the text it showed (or more of it) and ends with the stop
# mark, or, stopped before any text, shows the stopped notice.
stop_mark = "\n\n\u23f9 *[Stopped by user]*"
stopped_text = "\u23f9 Generation stopped."
shown = report.get("shownAtStop", "")
text_shown = shown.strip() and not shown.startswith("\u26a1")
if len(answers) != 2 or not (answers[1].endswith(stop_mark) or answers[1] == stopped_text):
    problems.append("the stopped turn does not carry the stop mark: %r" % (answers[1:] or ""))
elif text_shown and not answers[1][:-len(stop_mark)].startswith(shown.rstrip()):
    problems.append("the stopped turn lost the text it showed when STOP was pressed: %r, then %r"
                    % (shown, answers[1]))
if problems:
    print("FAIL: " + "; ".join(problems))
    sys.exit(1)
print("PASS: the transcript holds the streamed answer (%d characters, %d ms) and the stop mark after %d characters"
      % (len(answer), report.get("firstTurnMs", -1), max(0, len(answers[1]) - len(stop_mark))))
PY

# The restart: the same home, no model loaded, nothing typed.
first="$home/first.json"
cp "$CORVANE_E2E_OUT" "$first"
turns=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["userTurns"]))' "$first")
export CORVANE_E2E_OUT="$home/restored.json" CORVANE_E2E_RESTORE="$turns"
export CORVANE_SHOT="$outdir/chat-after-restart.png"
run_host
if [ ! -s "$CORVANE_E2E_OUT" ]; then
  echo "after the restart the chat driver wrote no transcript; host log:"; cat "$home/host.log"; exit 1
fi
cp "$CORVANE_E2E_OUT" "$outdir/transcript-after-restart.json"
python3 - "$first" "$CORVANE_E2E_OUT" <<'PY'
import json, sys
before = json.load(open(sys.argv[1], encoding="utf-8"))
after = json.load(open(sys.argv[2], encoding="utf-8"))
problems = []
if after.get("error"):
    problems.append(after["error"])
for key in ("userTurns", "assistantTurns"):
    if after.get(key) != before.get(key):
        problems.append("%s after the restart: %r, before: %r" % (key, after.get(key), before.get(key)))
if problems:
    print("FAIL: " + "; ".join(problems))
    sys.exit(1)
print("PASS: the chat came back after a restart (%d turns)" % len(after["userTurns"]))
PY
