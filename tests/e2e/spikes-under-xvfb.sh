#!/bin/sh
# The benchmark tabs end to end: starts corvane_os (real UI module, the
# stand-in spike library beside it) on a virtual display with the spikes
# driver preloaded and a ring ledger in the sandbox folder; the driver runs
# the cascade, the rig scan and the ring refresh and saves a picture of each
# tab. Anything short of all three (a time-out, an error box, no picture) fails.
#   spikes-under-xvfb.sh CORVANE_OS DRIVER.so OUTPUT_FOLDER
set -eu
. "$(dirname "$0")/xvfb-host.sh"
bin="$1"; driver="$2"; outdir="$3"
mkdir -p "$outdir"
fresh_home
# The sandbox folder lies on a data drive of our own, with a ledger of 3 rounds.
export CORVANE_DRIVE_D="$home/d"
mkdir -p -m 700 "$home/d/CorvaneOS"
cat >"$home/d/CorvaneOS/ring_60_10rounds.json" <<'JSON'
{"meta": {"completed_rounds": 3}, "round_1": [], "round_2": [],
 "round_3": [{"origin_pod_id": 1, "notes": []}, {"origin_pod_id": 2, "notes": [{"note_id": "R3-P2-N1", "origin_agent": "Agent 14",
   "code_anchor": "engine/stream.cpp:88", "core_finding": "Expert pages thrash the hot cache",
   "ring_accretions": ["pin the hottest experts", "prefetch the next layer"],
   "compound_impact": "2x fewer stalls"}]}]}
JSON
export CORVANE_BIN="$bin" CORVANE_DRIVER="$driver" CORVANE_E2E_SHOTS="$outdir"
export CORVANE_E2E_OUT="$home/report.json" CORVANE_BRIDGE_PORT=0
CORVANE_E2E_WAIT=250 run_host
if [ ! -s "$CORVANE_E2E_OUT" ]; then
  echo "the spikes driver wrote no report; host log:"; cat "$home/host.log"; exit 1
fi
cp "$CORVANE_E2E_OUT" "$outdir/spikes-report.json"
PYTHONPATH="$(dirname "$0")" python3 - "$CORVANE_E2E_OUT" "$outdir" <<'PY'
import json, sys
from drivershots import picture_problems
report = json.load(open(sys.argv[1], encoding="utf-8"))
print(json.dumps(report, ensure_ascii=False, indent=1))
problems = []
if report.get("error"):
    problems.append(report["error"])
if len(report.get("cascadeCards", [])) != 6:
    problems.append("the cascade grid does not hold six cards")
if not report.get("rigScan", "").startswith("Rig Scan Complete: "):
    problems.append("the rig scan did not measure: %r" % report.get("rigScan"))
if "Round 3/10" not in report.get("ringStatus", "") or not report.get("sendButton"):
    problems.append("the ring tab does not show the ledger's note")
problems += picture_problems(report, sys.argv[2], ("spikes-tab", "ring-tab"))
if problems:
    print("FAIL: " + "; ".join(problems))
    sys.exit(1)
print("PASS: cascade, rig scan and ring tab in the real host; pictures in " + sys.argv[2])
PY
