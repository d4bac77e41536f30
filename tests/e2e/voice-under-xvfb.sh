#!/bin/sh
# The read-aloud end to end: starts corvane_os (real UI module, real engine)
# on a virtual display with the chat driver preloaded in its voice run. With
# the voice on, one chat turn must leave the answer in the two notepad files
# of the sandbox (as written and as spoken) and have the host speak the
# spoken one through espeak-ng. The espeak-ng the host finds first on its
# path is a stand-in that runs the real one with its audio written to a WAV
# file, and keeps what it was asked to speak; sox then measures the WAV. With
# the voice turned off, a second turn is noted but not spoken.
#   voice-under-xvfb.sh CORVANE_OS DRIVER.so MODEL.gguf OUTPUT_FOLDER
set -eu
. "$(dirname "$0")/xvfb-host.sh"
bin="$1"; driver="$2"; model="$3"; outdir="$4"
mkdir -p "$outdir"
for tool in espeak-ng sox; do
  if ! command -v "$tool" >/dev/null; then echo "not installed: $tool"; exit 1; fi
done
fresh_home
export CORVANE_BIN="$bin" CORVANE_DRIVER="$driver" CORVANE_SHOT="$outdir/voice-under-xvfb.png"
export CORVANE_E2E_MODEL="$model" CORVANE_E2E_OUT="$home/transcript.json"
export CORVANE_E2E_PROMPT="Tell me a short story about a fox."
export CORVANE_E2E_PROMPT2="Now tell me one about an owl."
export CORVANE_BRIDGE_PORT=0

# The speech stand-in: call N keeps its arguments (call-N), the text file it
# was given (spoken-N.txt), the audio (speech-N.wav) and, last, the real
# synthesizer's exit code (exit-N).
speech="$home/speech"; shim="$home/bin"
mkdir -p "$speech" "$shim"
export CORVANE_E2E_SPEECH_DIR="$speech" CORVANE_REAL_ESPEAK="$(command -v espeak-ng)"
cat >"$shim/espeak-ng" <<'SH'
#!/bin/sh
dir="$CORVANE_E2E_SPEECH_DIR"
n=1
while [ -e "$dir/call-$n" ]; do n=$((n + 1)); done
printf '%s\n' "$@" >"$dir/call-$n"
text=""
prev=""
for arg in "$@"; do
  [ "$prev" = "-f" ] && text="$arg"
  prev="$arg"
done
[ -n "$text" ] && cp "$text" "$dir/spoken-$n.txt"
status=0
"$CORVANE_REAL_ESPEAK" -w "$dir/speech-$n.wav" "$@" || status=$?
echo "$status" >"$dir/exit-$n"
exit "$status"
SH
chmod +x "$shim/espeak-ng"
export PATH="$shim:$PATH"

run_host
check_picture "$CORVANE_SHOT"
if [ ! -s "$CORVANE_E2E_OUT" ]; then
  echo "the chat driver wrote no transcript; host log:"; cat "$home/host.log"; exit 1
fi
cp "$CORVANE_E2E_OUT" "$outdir/voice-transcript.json"
cp -r "$speech" "$outdir/" 2>/dev/null || true
sandbox="$home/CorvaneOS"
for f in corvane_notepad.txt corvane_notepad_raw.txt; do
  [ -e "$sandbox/$f" ] && cp "$sandbox/$f" "$outdir/"
done
echo "screenshot: $CORVANE_SHOT"
PYTHONPATH="$(dirname "$0")" python3 - "$CORVANE_E2E_OUT" "$sandbox" "$speech" <<'PY'
import json, os, subprocess, sys
from spokentext import describe, spoken_text_problems
report = json.load(open(sys.argv[1], encoding="utf-8"))
sandbox, speech = sys.argv[2], sys.argv[3]
print(json.dumps(report, ensure_ascii=False, indent=1))
problems = []
if report.get("error"):
    problems.append(report["error"])
if report.get("banner"):
    problems.append("status banner: " + report["banner"])

def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8")
    except OSError:
        return None

answers = report.get("assistantTurns", [])
if len(answers) != 2 or not all(a.strip() for a in answers):
    problems.append("two answers were expected: %r" % answers)
    answers = (answers + ["", ""])[:2]
if "VOICE: ON" not in report.get("voiceChipOn", ""):
    problems.append("the voice chip does not say it is on: %r" % report.get("voiceChipOn"))
if "VOICE: OFF" not in report.get("voiceChipAfterOff", ""):
    problems.append("the voice chip did not turn off: %r" % report.get("voiceChipAfterOff"))

# The notepad files hold the last answer, as written and as spoken.
raw = read(os.path.join(sandbox, "corvane_notepad_raw.txt"))
spoken = read(os.path.join(sandbox, "corvane_notepad.txt"))
if raw is None or spoken is None:
    problems.append("the notepad files are missing from %s" % sandbox)
    raw, spoken = raw or "", spoken or ""
if raw.strip() != answers[1].strip():
    problems.append("the raw notepad (%d characters) is not the last answer (%d characters)"
                    % (len(raw), len(answers[1])))

def check_spoken(label, answer, text):
    broken = spoken_text_problems(answer, text)
    if broken:
        print(describe(label, answer, text, broken))
        problems.append("%s: the spoken text breaks: %s" % (label, "; ".join(rule for rule, _ in broken)))

# The raw notepad is exactly what the speech text was made of.
check_spoken("second note", raw or answers[1], spoken)
if report.get("notepadAfterMuted", "").find("#2") < 0 or "Muted" not in report.get("notepadAfterMuted", ""):
    problems.append("the muted note's status: %r" % report.get("notepadAfterMuted"))
if "Reading Notepad #1" not in report.get("notepadWhileSpeaking", ""):
    problems.append("the status while speaking: %r" % report.get("notepadWhileSpeaking"))

# The host spoke once: the first answer's spoken text, from the notepad file.
calls = sorted(f for f in os.listdir(speech) if f.startswith("call-"))
if calls != ["call-1"]:
    problems.append("the host ran the synthesizer %d times, not once (the voice was off for the second turn)"
                    % len(calls))
args = (read(os.path.join(speech, "call-1")) or "").split("\n")
if "-f" not in args or not args[args.index("-f") + 1].endswith("/CorvaneOS/corvane_notepad.txt"):
    problems.append("the synthesizer was not given the notepad file: %r" % args)
first_spoken = read(os.path.join(speech, "spoken-1.txt")) or ""
check_spoken("first note", answers[0], first_spoken)
if (read(os.path.join(speech, "exit-1")) or "").strip() != "0":
    problems.append("the synthesizer failed or was stopped: exit %r" % read(os.path.join(speech, "exit-1")))

# The audio: long enough for the words, and not silence.
wav = os.path.join(speech, "speech-1.wav")
seconds = rms = 0.0
if os.path.exists(wav):
    stat = subprocess.run(["sox", wav, "-n", "stat"], capture_output=True, text=True).stderr
    figures = dict((k.strip(), v.strip()) for k, v in
                   (line.split(":", 1) for line in stat.splitlines() if ":" in line))
    seconds = float(figures.get("Length (seconds)", 0))
    rms = float(figures.get("RMS     amplitude", figures.get("RMS amplitude", 0)))
words = len(first_spoken.split())
# espeak-ng speaks about 175 words a minute (0.34 s a word); a word of this
# model's vocabulary may be long or short, so the window is wide.
low, high = 0.1 * words, 1.5 * words + 1.0
if not (low <= seconds <= high):
    problems.append("the speech lasts %.2f s for %d words (expected %.1f to %.1f s)" % (seconds, words, low, high))
if rms < 0.01:
    problems.append("the speech is silent (RMS %.4f)" % rms)
if problems:
    print("FAIL: " + "; ".join(problems))
    sys.exit(1)
print("PASS: the first answer was spoken (%d words, %.2f s, RMS %.3f); the muted second one only noted"
      % (words, seconds, rms))
PY
