#!/bin/sh
# The chat tab as a new user meets it, end to end: starts corvane_os (real UI
# module, real engine) on a virtual display with the chat tab driver
# preloaded and MODEL in the sandbox's models folder under three catalogue
# names. The driver measures the model hub list at 1600x1000 and 1366x768,
# engages two legs and a reconciler on the staging deck and watches a
# multi-leg turn (stopping it once it shows its progress), then loads the
# model alone and types a burst turn, a streamed turn after it and a burst
# turn again, each stopped while it runs. Checked:
# the list shows its rows whole and leaves the transcript room; each turn
# shows only its own text, a stopped one keeps all it produced; the keyboard
# focus stays in the prompt field; the multi-leg turn (the run's first, which
# loads the engine) shows its progress while it runs.
#   chattab-under-xvfb.sh CORVANE_OS DRIVER.so MODEL.gguf OUTPUT_FOLDER
set -eu
. "$(dirname "$0")/xvfb-host.sh"
bin="$1"; driver="$2"; model="$3"; outdir="$4"
mkdir -p "$outdir"
fresh_home
models="$home/CorvaneOS/models"
mkdir -p -m 700 "$home/CorvaneOS" "$models"
# Catalogue names, so that the deck counts them as downloaded legs.
for name in llama3.2-1b-instruct-q4_k_m.gguf qwen2.5-1.5b-instruct-q4_k_m.gguf granite-3.1-3b-a800m-instruct-Q2_K.gguf; do
  ln "$model" "$models/$name" 2>/dev/null || cp "$model" "$models/$name"
done
export CORVANE_BIN="$bin" CORVANE_DRIVER="$driver" CORVANE_SHOT="$outdir/chattab-under-xvfb.png"
export CORVANE_E2E_MODEL="$models/llama3.2-1b-instruct-q4_k_m.gguf"
export CORVANE_E2E_OUT="$home/report.json" CORVANE_E2E_SHOTS="$outdir" CORVANE_BRIDGE_PORT=0
CORVANE_E2E_WAIT=560 run_host
check_picture "$CORVANE_SHOT"
if [ ! -s "$CORVANE_E2E_OUT" ]; then
  echo "the chat tab driver wrote no report; host log:"; cat "$home/host.log"; exit 1
fi
cp "$CORVANE_E2E_OUT" "$outdir/chattab-report.json"
PYTHONPATH="$(dirname "$0")" python3 - "$CORVANE_E2E_OUT" "$outdir" <<'PY'
import json, sys
from drivershots import picture_problems
report = json.load(open(sys.argv[1], encoding="utf-8"))
outdir = sys.argv[2]
print(json.dumps(report, ensure_ascii=False, indent=1))
problems = []
if report.get("error"):
    problems.append(report["error"])
if report.get("banner"):
    problems.append("status banner: " + report["banner"])
STOP_MARK = "\n\n\u23f9 *[Stopped by user]*"
WAITING = "\u26a1"

def answer_samples(turn):
    return [s for s in turn.get("samples", []) if s.strip() and not s.startswith(WAITING)]

# The hub list: as tall as its rows up to 265 px, every row whole, and the
# transcript below keeps a quarter of the window (160 px at least).
for key, full in (("hub1600", True), ("hub1366", True), ("hub1366loaded", False)):
    hub = report.get(key, {})
    rows = [r["height"] for r in hub.get("rows", [])]
    if not rows:
        problems.append("%s: no hub rows" % key)
        continue
    if full and hub.get("listHeight") != 265:
        problems.append("%s: the list is %s px high, not 265" % (key, hub.get("listHeight")))
    if hub.get("viewportHeight", 0) < max(rows[:1]):
        problems.append("%s: the list (%s px) cuts its first row (%s px)" % (key, hub.get("viewportHeight"), rows[0]))
    if hub.get("transcriptHeight", 0) < max(160, hub.get("windowHeight", 0) // 4 - 40):
        problems.append("%s: the transcript keeps %s px of %s" % (key, hub.get("transcriptHeight"), hub.get("windowHeight")))

turns = {k: report.get(k, {}) for k in ("multiLeg", "burst", "stream", "burstAgain")}
for key, turn in turns.items():
    if not turn:
        problems.append("%s: the turn did not run" % key)
        continue
    # The keyboard focus stays in the prompt field after Enter and comes back
    # to it when the turn ends.
    for moment in ("focusAfterEnter", "focusAfterEnd"):
        if turn.get(moment) != "chatInput":
            problems.append("%s: %s on %s" % (key, moment, turn.get(moment)))
    final = turn.get("final", "")
    answer = final[:-len(STOP_MARK)] if final.endswith(STOP_MARK) else final
    # A turn shows only its own text: every text shown while it ran is the
    # start of what it ended with (the answer grows, nothing else shows).
    # (The running bubble shows the text without its leading blank; the
    # finished one keeps it: both are compared without it.)
    answer = answer.lstrip()
    for sample in answer_samples(turn):
        sample = sample.lstrip()
        if not answer.startswith(sample.rstrip()) and not sample.startswith(answer.rstrip()):
            problems.append("%s showed %r while it ran, then ended with %r" % (key, sample[:80], answer[:80]))
            break
    if turn.get("stopped"):
        if not final.endswith(STOP_MARK) and final != "\u23f9 Generation stopped.":
            problems.append("%s: no stop mark: %r" % (key, final[-80:]))
        shown = turn.get("shownAtStop", "").lstrip()
        if not shown.startswith(WAITING) and not answer.startswith(shown.rstrip()):
            problems.append("%s lost what it showed at STOP: %r, then %r" % (key, shown[:80], answer[:80]))
# The streamed turn after the stopped burst never shows the burst's text.
earlier = turns["burst"].get("final", "")
earlier = (earlier[:-len(STOP_MARK)] if earlier.endswith(STOP_MARK) else earlier).strip()
if earlier and any(earlier[:30] in s for s in turns["stream"].get("samples", [])):
    problems.append("the streamed turn showed the stopped burst's answer")
# A burst keeps every piece it produced, stopped or not: the spool holds them
# all, in order.
for key in ("burst", "burstAgain"):
    turn = turns[key]
    final = turn.get("final", "")
    answer = final[:-len(STOP_MARK)] if final.endswith(STOP_MARK) else final
    if turn and answer.strip() != turn.get("spool", "").strip():
        problems.append("%s: the bubble (%d chars) is not the turn's whole text (%d chars): %r / %r"
                        % (key, len(answer.strip()), len(turn.get("spool", "").strip()), answer[:60], turn.get("spool", "")[:60]))
# The multi-leg turn, the first of the run (it loads the engine), shows where
# it is while it runs: its trace in the reasoning box, the heartbeat's line
# with its token count, and a rate above zero on the gauge.
multi = turns["multiLeg"]
if not any("FLIGHT DECK" in c for c in multi.get("cortexSamples", [])):
    problems.append("the multi-leg turn showed no trace of its legs while it ran")
if not multi.get("progressSeen"):
    problems.append("the multi-leg turn showed no progress (its growing answer or token count, and a rate) in %d s" % (multi.get("turnMs", 0) // 1000))
# The gauges move with it: the rate leaves 0.00 tok/s, and the Turn gauge
# shows the time only above zero and counts it up while the turn runs.
gauges = [g for g in multi.get("gaugeSamples", []) if g]
if not any(g[0][0] != "0.00 tok/s" for g in gauges):
    problems.append("the multi-leg turn's rate gauge stayed at 0.00 tok/s")
turn_times = [float(v[:-1]) for g in gauges for v, label in g if label == "Turn"]
if any(t <= 0 for t in turn_times) or len(set(turn_times)) < 2:
    problems.append("the Turn gauge did not count the multi-leg turn up: %r" % sorted(set(turn_times)))
problems += picture_problems(report, outdir, ("chattab-hub-1600x1000", "chattab-hub-1366x768",
                                               "chattab-hub-1366x768-loaded", "chattab-multileg-progress",
                                               "chattab-multileg-done",
                                               "chattab-burst-turn", "chattab-stream-turn", "chattab-burst-again"))
if problems:
    print("FAIL: " + "; ".join(problems))
    sys.exit(1)
print("PASS: the chat tab as a new user meets it; pictures in " + outdir)
PY
