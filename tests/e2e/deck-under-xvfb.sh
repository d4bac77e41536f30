#!/bin/sh
# The staging deck end to end: starts corvane_os (real UI module and host
# services) on a virtual display with the deck driver preloaded and three
# downloaded models in the sandbox's models folder. The driver reads the rig
# card, switches the logon shell on and off (the host writes and removes its
# XDG autostart entry), opens the models vault folder (the host's xdg-open
# hands it to a recording handler given as $BROWSER, with no desktop
# defaults to find), presses PURGE with the window at 1024 px (the
# reclaim's long result must fit its status line), picks two legs and engages them. The figures are
# checked against this machine's own; pictures before and after the picks.
#   deck-under-xvfb.sh CORVANE_OS DRIVER.so OUTPUT_FOLDER
set -eu
. "$(dirname "$0")/xvfb-host.sh"
bin="$1"; driver="$2"; outdir="$3"
mkdir -p "$outdir"
fresh_home
# No desktop's folder handler to find: xdg-open falls back to $BROWSER.
mkdir -p "$home/empty-xdg"
export XDG_DATA_DIRS="$home/empty-xdg" XDG_CONFIG_DIRS="$home/empty-xdg"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID WAYLAND_DISPLAY || true
cat >"$home/folder-handler" <<HANDLER
#!/bin/sh
printf '%s' "\$1" > "$home/opened.tmp" && mv "$home/opened.tmp" "$home/opened"
HANDLER
chmod 700 "$home/folder-handler"
export BROWSER="$home/folder-handler"
# The sandbox folder on a data drive of our own, with three models.
export CORVANE_DRIVE_D="$home/d"
mkdir -p -m 700 "$home/d/CorvaneOS"
mkdir -p "$home/d/CorvaneOS/models"
# Each starts like a GGUF file (magic, version 3, one tensor, no keys), so the
# deck offers it; the rest is a hole of the catalogue's size.
sparse_model() {
  printf 'GGUF\003\000\000\000\001\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000' >"$2"
  truncate -s "$1" "$2"
}
sparse_model 1241368128 "$home/d/CorvaneOS/models/granite-3.1-3b-a800m-instruct-Q2_K.gguf"
sparse_model 1929903008 "$home/d/CorvaneOS/models/qwen2.5-3b-instruct-q4_k_m.gguf"
sparse_model 3343929824 "$home/d/CorvaneOS/models/olmoe-1b-7b-0924-instruct-q3_k_m.gguf"
export CORVANE_BIN="$bin" CORVANE_DRIVER="$driver" CORVANE_E2E_SHOTS="$outdir"
export CORVANE_E2E_OUT="$home/report.json" CORVANE_BRIDGE_PORT=0
export CORVANE_E2E_AUTOSTART="$XDG_CONFIG_HOME/autostart/corvane_os.desktop" CORVANE_E2E_OPENED="$home/opened"
CORVANE_E2E_WAIT=170 run_host
if [ ! -s "$CORVANE_E2E_OUT" ]; then
  echo "the deck driver wrote no report; host log:"; cat "$home/host.log"; exit 1
fi
cp "$CORVANE_E2E_OUT" "$outdir/deck-report.json"
PYTHONPATH="$(dirname "$0")" python3 - "$CORVANE_E2E_OUT" "$outdir" "$home/d/CorvaneOS" <<'PY'
import json, os, sys
from drivershots import picture_problems
report = json.load(open(sys.argv[1], encoding="utf-8"))
outdir, sandbox = sys.argv[2], sys.argv[3]
print(json.dumps(report, ensure_ascii=False, indent=1))
problems = []
def expect(what, got, want):
    if got != want:
        problems.append("%s: %r, not %r" % (what, got, want))
if report.get("error"):
    problems.append(report["error"])
gauges = report.get("gauges", [])
if len(gauges) < 4:
    problems.append("the rig card shows %d gauges" % len(gauges))
else:
    expect("threads", gauges[0][0], "%d Threads" % os.sysconf("SC_NPROCESSORS_ONLN"))
    total_kib = int(next(l for l in open("/proc/meminfo") if l.startswith("MemTotal:")).split()[1])
    expect("total RAM", gauges[1][0].split(" / ")[1], "%.1f GB" % (total_kib * 1024 / 2**30))
    disk = os.statvfs(sandbox)
    shown_total = int(gauges[3][0].split(" / ")[1].split()[0])
    if abs(shown_total - disk.f_blocks * disk.f_frsize / 2**30) > 1:
        problems.append("vault disk total %r is not this disk's" % gauges[3][0])
    expect("vault label", gauges[3][1], "Free Vault Disk (%s)" % sandbox)
set_label, restore_label = "START CORVANE AT LOGIN (XDG AUTOSTART)", "RESTORE STANDARD DESKTOP LOGIN (REMOVE AUTOSTART)"
expect("autostart entry before", report.get("autostartBefore"), False)
expect("tile label right after the first tap", report.get("setLabelRightAfterTap"), set_label)
expect("tile label after the host's reply", report.get("setLabel"), restore_label)
expect("autostart entry once set", report.get("setAutostartExists"), True)
expect("tile label right after the second tap", report.get("restoreLabelRightAfterTap"), restore_label)
expect("tile label after the second reply", report.get("restoreLabel"), set_label)
expect("autostart entry once restored", report.get("restoreAutostartExists"), False)
expect("folder the handler got", report.get("openedFolder"), sandbox + "/models")
# What the host did on this machine, read back from the deck's status line.
autostart = os.path.join(os.environ["XDG_CONFIG_HOME"], "autostart", "corvane_os.desktop")
expect("status once set", report.get("setStatus"),
       "Registered CorvaneOS to start at login beside the desktop (XDG autostart entry %s)." % autostart)
expect("status once restored", report.get("restoreStatus"),
       "Removed the CorvaneOS autostart entry (%s): the desktop starts without it." % autostart)
expect("status once the vault opened", report.get("vaultStatus"), "Opened Models Vault directory in the file manager.")
if len(gauges) >= 3 and gauges[2][1] == "DirectX 12 GPU":
    problems.append("the graphics gauge names a DirectX 12 GPU: %r" % gauges[2])
expect("engage button", report.get("engageLabel"), "ENGAGE VESKO (2 LEGS) -> CHAT")
if not report.get("capacityLine", "").startswith("AI Capacity Gate: ") or " 0.00 GB Selected" in report.get("capacityLine", ""):
    problems.append("the capacity line does not count the legs: %r" % report.get("capacityLine"))
expect("deck still shown after engaging", report.get("deckShownAfterEngage"), False)
if not report.get("purgeStatus") or report.get("purgeStatus") == report.get("vaultStatus"):
    problems.append("no result of the memory reclaim in the status line: %r" % report.get("purgeStatus"))
expect("the reclaim's result fits its line", report.get("purgeStatusFits"), True)
problems += picture_problems(report, outdir, ("deck-before", "deck-after-purge", "deck-two-legs"))
if problems:
    print("FAIL: " + "; ".join(problems))
    sys.exit(1)
print("PASS: the deck's figures, logon shell, vault folder and gate in the real host; pictures in " + outdir)
PY
