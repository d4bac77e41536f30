#!/bin/sh
# Bringing one's own model end to end: starts corvane_os (real UI module,
# real engine) on a virtual display with the import driver preloaded, which
# imports two GGUF files through the host's file dialog, each time waits for
# the load and deletes the imported entry again from the model hub (the first
# press asks, is cancelled and changes nothing; the second is confirmed); the first
# must also answer a prompt. The first file lies outside the models folder,
# where another file of the same name lies: deleting the entry unloads the
# model and removes neither file. The second lies in the models folder itself,
# with a partial download beside it: deleting the entry removes both.
#   import-under-xvfb.sh CORVANE_OS DRIVER.so MODEL.gguf OUTPUT_FOLDER
set -eu
. "$(dirname "$0")/xvfb-host.sh"
bin="$1"; driver="$2"; model="$3"; outdir="$4"
mkdir -p "$outdir"
fresh_home
export CORVANE_BIN="$bin" CORVANE_DRIVER="$driver" CORVANE_SHOT="$outdir/import-under-xvfb.png"
export CORVANE_E2E_OUT="$home/report.json" CORVANE_E2E_SHOTS="$outdir"
export CORVANE_E2E_PROMPT="Tell me a short story about a fox."
# Answered by the engine's exact layer, in Markdown.
export CORVANE_E2E_MARKDOWN_PROMPT="What is 6*4?"
export CORVANE_BRIDGE_PORT=0

models="$home/CorvaneOS/models"
mkdir -p -m 700 "$home/CorvaneOS" "$models"
mkdir -p "$home/Picked models"
outside="$home/Picked models/Modèle ’q' 中 fox.gguf"
decoy="$models/Modèle ’q' 中 fox.gguf"
inside="$models/own model ü.gguf"
cp "$model" "$outside"
cp "$model" "$inside"
# The same size as the picked file, so the hub counts it as that entry's file.
truncate -s "$(stat -c %s "$model")" "$decoy"
head -c 1000 "$model" >"$inside.part"
export CORVANE_E2E_PICKS="$outside
$inside"

run_host
check_picture "$CORVANE_SHOT"
if [ ! -s "$CORVANE_E2E_OUT" ]; then
  echo "the import driver wrote no report; host log:"; cat "$home/host.log"; exit 1
fi
cp "$CORVANE_E2E_OUT" "$outdir/import-report.json"
for shot in import-answered import-markdown-answer import-hub-1 import-question-1 import-question-dialog-1 \
    import-deleted-1 import-hub-2 import-question-2 import-question-dialog-2 \
    import-deleted-2; do
  check_picture "$outdir/$shot.png"
done
python3 - "$CORVANE_E2E_OUT" "$model" "$outside" "$decoy" "$inside" <<'PY'
import hashlib, json, os, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
model, outside, decoy, inside = sys.argv[2:6]
print(json.dumps(report, ensure_ascii=False, indent=1))
problems = []
if report.get("error"):
    problems.append(report["error"])
picks = report.get("picks", [])
if len(picks) != 2:
    problems.append("%d imports went through, not 2" % len(picks))
    picks = (picks + [{}, {}])[:2]

def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()

for number, (pick, path) in enumerate(zip(picks, (outside, inside)), 1):
    name = os.path.basename(path)
    if pick.get("dialogTitle") != "Select Local GGUF Model (Official Hugging Face / BYOM)":
        problems.append("import %d: the dialog: %r" % (number, pick.get("dialogTitle")))
    if pick.get("typed") != path:
        problems.append("import %d: the dialog's name field holds %r" % (number, pick.get("typed")))
    if not pick.get("loadedModel", "").startswith("CH0-7 Cognitive Engine: " + name):
        problems.append("import %d: the loaded model: %r" % (number, pick.get("loadedModel")))
    if not pick.get("chatShown"):
        problems.append("import %d: the chat tab is not shown after the import" % number)
    if not pick.get("row", "").startswith("hubRow-byom_"):
        problems.append("import %d: no imported entry in the hub: %r" % (number, pick.get("row")))
    if not any("IMPORTED LOCAL MODEL" in t for t in pick.get("rowTexts", [])):
        problems.append("import %d: the hub row does not say it is imported: %r" % (number, pick.get("rowTexts")))
    # The imported entry is the loaded one, never one to download.
    buttons = pick.get("rowButtons", [])
    if not any(b.startswith("ACTIVE (") for b in buttons) or any(b.startswith("DOWNLOAD") for b in buttons):
        problems.append("import %d: the loaded entry's row offers %r" % (number, buttons))
    question = pick.get("question", "")
    size = "%.2f GiB" % (os.path.getsize(model) / 2**30)
    # The name between directional isolates, so that its letters cannot turn
    # the size and folder after it around.
    if "\u201c\u2068%s\u2069\u201d (%s)" % (name, size) not in question or ("stays where it lies" in question) != (number == 1):
        problems.append("import %d: the question before deleting: %r" % (number, question))
    if not pick.get("loadedAfterCancel", "").startswith("CH0-7 Cognitive Engine: " + name):
        problems.append("import %d: a cancelled deletion unloaded the model: %r" % (number, pick.get("loadedAfterCancel")))
    if pick.get("loadedAfterDelete", "CH0-7").startswith("CH0-7"):
        problems.append("import %d: still loaded after the deletion: %r" % (number, pick.get("loadedAfterDelete")))

answer = picks[0].get("answer", "")
if not answer.strip() or answer.startswith(("\u26a1", "\u23f9")):
    problems.append("the imported model did not answer: %r" % answer)

# The exact result is Markdown: rendered in the bubble, kept as written.
source, shown = picks[0].get("markdownSource", ""), picks[0].get("markdownShown", "")
if "Exact result: **24**" not in source or "Exact result: 24" not in shown or "**" in shown:
    problems.append("the Markdown answer: written %r, shown %r" % (source, shown))

# Deleting the first entry removed nothing: its file lies outside the models
# folder, and the models folder's file of that name is another file.
if not os.path.exists(outside) or digest(outside) != digest(model):
    problems.append("the picked file outside the models folder was removed or changed")
if not os.path.exists(decoy) or os.path.getsize(decoy) != os.path.getsize(model) \
        or open(decoy, "rb").read().strip(b"\0"):
    problems.append("the models folder's other file of the same name was removed or changed")
# Deleting the second removed the imported file itself and its partial download.
for leftover in (inside, inside + ".part"):
    if os.path.exists(leftover):
        problems.append("still there after the deletion: %s" % leftover)
if picks[1].get("rowAfterDelete"):
    problems.append("the deleted entry is still listed: %r" % picks[1].get("rowAfterDelete"))
if problems:
    print("FAIL: " + "; ".join(problems))
    sys.exit(1)
print("PASS: two imports through the file dialog loaded and were deleted; the first answered (%d characters)"
      % len(answer))
PY
