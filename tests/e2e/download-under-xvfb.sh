#!/bin/sh
# The model hub end to end: a local nginx with a throwaway authority serves
# a model slowly; an extra catalogue file (CORVANE_EXTRA_CATALOGUE) lists it.
# corvane_os (real UI module, real engine) runs on a virtual display with the
# download driver preloaded, which trusts the authority, presses DOWNLOAD,
# PAUSE and DOWNLOAD again in the entry's hub row, waits for the row to show
# the model downloaded and loads it from there. Passes when the file in the
# models folder has the served file's SHA-256, no part file is left, the
# second request resumed at the paused length, the model loaded, and the
# pictures show something.
#   download-under-xvfb.sh CORVANE_OS DRIVER.so PEER MODEL.gguf OUTPUT_FOLDER
set -eu
. "$(dirname "$0")/xvfb-host.sh"
bin="$1"; driver="$2"; peer="$3"; model="$4"; outdir="$5"
mkdir -p "$outdir"
home=$(mktemp -d)
peerpid=""
cleanup() {
  if [ -n "$peerpid" ]; then kill "$peerpid" 2>/dev/null || true; wait "$peerpid" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export CORVANE_DRIVE_D="$home/d"
mkdir -p -m 700 "$home/d/CorvaneOS"

# The model is padded to 24 MiB: at the peer's 4 MiB/s about six seconds,
# time enough to pause.
"$peer" "$home/peer" "$model" "$home/peer.json" >"$home/peer.log" 2>&1 &
peerpid=$!
waited=0
while [ ! -s "$home/peer.json" ] && kill -0 "$peerpid" 2>/dev/null && [ $waited -lt 60 ]; do
  sleep 1; waited=$((waited + 1))
done
if [ ! -s "$home/peer.json" ]; then
  echo "the download peer did not start:"; cat "$home/peer.log"; exit 1
fi

model_id=e2e_peer_model
file_name=e2e-peer-model.gguf
python3 - "$home/peer.json" "$home/extra-catalogue.json" "$model_id" "$file_name" <<'PY'
import json, sys
peer = json.load(open(sys.argv[1]))
json.dump({"models": [{"modelId": sys.argv[3], "title": "Peer Test Model", "badge": "24 MiB • LOCAL PEER",
                       "description": "Served by the test's own nginx.", "fileName": sys.argv[4],
                       "url": peer["url"], "sizeBytes": peer["sizeBytes"], "proxyCapable": False}],
           "hiddenNameFragments": {"backgroundLegs": [], "systemPacks": []}}, open(sys.argv[2], "w"))
PY
models="$home/d/CorvaneOS/models"
export CORVANE_EXTRA_CATALOGUE="$home/extra-catalogue.json"
export CORVANE_E2E_CA=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["caCert"])' "$home/peer.json")
export CORVANE_E2E_MODEL_ID="$model_id" CORVANE_E2E_PART="$models/$file_name.part"
export CORVANE_BIN="$bin" CORVANE_DRIVER="$driver" CORVANE_E2E_SHOTS="$outdir"
export CORVANE_E2E_OUT="$home/report.json" CORVANE_BRIDGE_PORT=0
CORVANE_E2E_WAIT=170 run_host
if [ ! -s "$CORVANE_E2E_OUT" ]; then
  echo "the download driver wrote no report; host log:"; cat "$home/host.log"; exit 1
fi
cp "$CORVANE_E2E_OUT" "$outdir/download-report.json"
PYTHONPATH="$(dirname "$0")" python3 - "$CORVANE_E2E_OUT" "$home/peer.json" "$models/$file_name" "$outdir" <<'PY'
import hashlib, json, os, re, sys
from drivershots import picture_problems
report = json.load(open(sys.argv[1], encoding="utf-8"))
peer = json.load(open(sys.argv[2]))
final, outdir = sys.argv[3], sys.argv[4]
print(json.dumps(report, ensure_ascii=False, indent=1))
problems = []
if report.get("error"):
    problems.append(report["error"])
paused_at = report.get("partBytesAtPause", 0)
if not 0 < paused_at < peer["sizeBytes"]:
    problems.append("the pause did not leave a partial file (%r bytes)" % paused_at)
if report.get("finalExistsAtPause"):
    problems.append("the final file existed while paused")
if not report.get("pausedBanner"):
    problems.append("no paused banner")
if not report.get("loadButton") or report.get("downloadButtonAfter"):
    problems.append("the row does not show the model downloaded")
if report.get("partExistsAfter") or os.path.exists(final + ".part"):
    problems.append("the part file was left behind")
if not os.path.exists(final):
    problems.append("no file in the models folder")
else:
    digest = hashlib.sha256(open(final, "rb").read()).hexdigest()
    if digest != peer["sha256"]:
        problems.append("the downloaded file differs from the served one (sha256 %s)" % digest)
log = open(peer["accessLog"]).read()
print(log)
if not re.search(r'GET /slow/\S+ HTTP/1.1 "-" 200 ', log):
    problems.append("no fresh request in the access log")
if not re.search(r'GET /slow/\S+ HTTP/1.1 "bytes=%d-" 206 ' % paused_at, log):
    problems.append("no request resuming at byte %d in the access log" % paused_at)
if not report.get("loadedModel", "").startswith("CH0-7 Cognitive Engine: " + os.path.basename(final)) \
        or not report.get("loadButtonLoaded", "").startswith("ACTIVE"):
    problems.append("the model did not load from the hub row: %r, %r (banner %r)"
                    % (report.get("loadedModel"), report.get("loadButtonLoaded"), report.get("statusBanner")))
problems += picture_problems(report, outdir, ("hub-downloading", "hub-downloaded", "hub-loaded"))
if problems:
    print("FAIL: " + "; ".join(problems))
    sys.exit(1)
print("PASS: downloaded, paused at %d bytes, resumed, complete and loaded in the real host; pictures in %s"
      % (paused_at, outdir))
PY
