"""The data folders uiscale.py starts the host against: each case is made once
per run into a template folder and copied (or hard-linked) into every start's
fresh sandbox."""
import json
import os
import shutil

SESSION = "corvane_chat_session.json"
# A file the models folder scan lists as runnable: a .gguf above 50 MiB.
RUNNABLE_BYTES = 52428800 + 4096


class Case:
    def __init__(self, key, title, make=None):
        self.key = key
        self.title = title
        self.make = make
        self.file_mib = 0.0

    def install(self, template, sandbox):
        session = os.path.join(template, SESSION)
        if os.path.exists(session):
            shutil.copy(session, os.path.join(sandbox, SESSION))
        models = os.path.join(template, "models")
        if os.path.isdir(models):
            os.makedirs(os.path.join(sandbox, "models"), mode=0o700)
            for name in os.listdir(models):
                os.link(os.path.join(models, name), os.path.join(sandbox, "models", name))


def write_session(folder, turns):
    document = {"savedAtMs": 1765900000000, "messages": turns}
    with open(os.path.join(folder, SESSION), "w", encoding="utf-8") as f:
        json.dump(document, f, ensure_ascii=False, separators=(",", ":"))


def one_long_word(folder):
    write_session(folder, [{"role": "user", "text": "Say one long word."},
                           {"role": "assistant", "text": "x" * (1024 * 1024)}])


def short_turns(folder):
    turns = []
    for i in range(10000):
        role = "user" if i % 2 == 0 else "assistant"
        turns.append({"role": role, "text": "Turn %d: a short line of the chat." % i})
    write_session(folder, turns)


WORDS = ("the model reads each question and answers with a few plain sentences about water ice light and time "
         "while the transcript keeps every turn in order so that a reader can scroll back").split()


def ordinary_text(folder):
    # About 40 MB: 2,000 turns of about 20 KB of words in short paragraphs.
    turns = []
    for i in range(2000):
        words = []
        for j in range(3300):
            words.append(WORDS[(i * 7 + j * 13) % len(WORDS)])
            if j % 60 == 59:
                words.append("\n\n")
        role = "user" if i % 2 == 0 else "assistant"
        turns.append({"role": role, "text": "Turn %d. " % i + " ".join(words)})
    write_session(folder, turns)


def runnable_files(folder):
    models = os.path.join(folder, "models")
    os.makedirs(models)
    for i in range(10000):
        with open(os.path.join(models, "bench-model-%05d.gguf" % i), "wb") as f:
            f.truncate(RUNNABLE_BYTES)  # sparse: no blocks on the disk


CASES = {
    "empty": Case("empty", "empty start"),
    "a": Case("a", "one 1 MB unbroken word", one_long_word),
    "b": Case("b", "10,000 short turns", short_turns),
    "c": Case("c", "40 MB session of ordinary text", ordinary_text),
    "d": Case("d", "10,000 runnable files in models", runnable_files),
}


def make_case(case, folder):
    os.makedirs(folder)
    if case.make:
        case.make(folder)
    session = os.path.join(folder, SESSION)
    if os.path.exists(session):
        case.file_mib = os.path.getsize(session) / (1024.0 * 1024.0)
    return folder
