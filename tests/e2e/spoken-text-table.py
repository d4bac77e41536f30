#!/usr/bin/env python3
"""The read-aloud test's spoken-text check over many answers, without the host.

A table of awkward answers and a few thousand seeded random ones, made of the
pieces the generated test model writes (printable ASCII, letter pairs and
triples, raw bytes) and of odd white space, go through the real speech text
filter; the check must accept every speech text it makes. The check must also
refuse speech texts that break each of its rules, so that passing means
something.
    spoken-text-table.py FILTER_PROGRAM
"""
import json
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from spokentext import MAX_UNITS, WHITE_SPACE, describe, has_markup, spoken_text_problems, units  # noqa: E402

EMOJI = "\U0001F600"

# Answers whose speech text is easy to get wrong, or easy to judge wrongly.
TRICKY = [
    "word " * 1000,                                   # the cut lands right after a blank
    "word " * 279 + "abcd " + "x" * 20,               # the 1,400th unit is a blank
    "a" * 1399 + " " + "b" * 30,                       # the same, one long word
    "a" * 1400,                                        # exactly the limit, no cut
    "a" * 1399 + EMOJI,                                # a pair across the cut
    "a" + EMOJI * 800,                                 # pairs right up to the cut
    "  \t leading and trailing layout \r\n",
    "one\r\n\r\ntwo\u00a0\u2003three\u3000four\u2028five\u2029six\x85seven",
    "file\x1cgroup\x1drecord\x1eunit\x1fseparators",   # not white space
    "mongolian\u180evowel zero\u200bwidth\ufeffbom",   # only the first is white space here
    "nul\x00inside",
    "*`*stars round a backtick*``*",
    "***three** and ****four",
    "`code` and ```unclosed fence\n   with layout",
    "\\frac{a}{b} \\alpha {brace} \\sqrt{2} \\sqrt[3]{8} \\sqrt[n]{x}",
    "x \u2248 3 \\approx 4 \\times 5 \\; \\, \\( \\) \\[ \\]",
    "<think>plan</think>after the plan " + "z " * 800,
    "\u85ac\u3092\u98f2\u307e\u306a\u3044 \u60a3\u8005",
    "\ufffd\ufffd replacement \ufffd",
]

# The generated model's pieces: SentencePiece word starts turned into blanks.
PRINTABLE = [chr(c) for c in range(ord("!"), ord("~") + 1)]
LETTERS = "abcdefghijklmnopqrstuvwxyz"
ODD_SPACE = list(WHITE_SPACE) + ["\x1c", "\x1f", "\u200b", "\ufeff"]


def random_answer(rng):
    pieces = []
    for _ in range(rng.randint(1, 520)):
        roll = rng.random()
        if roll < 0.55:
            piece = "".join(rng.choice(LETTERS) for _ in range(3))
        elif roll < 0.80:
            piece = "".join(rng.choice(LETTERS) for _ in range(2))
        elif roll < 0.90:
            piece = rng.choice(PRINTABLE)
        elif roll < 0.95:
            # raw byte tokens: whatever UTF-8 they happen to form
            piece = bytes(rng.randrange(256) for _ in range(rng.randint(1, 3))).decode("utf-8", "replace")
        elif roll < 0.98:
            piece = rng.choice(ODD_SPACE)
        else:
            piece = rng.choice([EMOJI, "\u00e9", "\u3042", "**", "`", "\\sqrt{", "}", "<think>"])
        pieces.append((" " if rng.random() < 0.6 else "") + piece)
    return "".join(pieces)


# Speech texts the check must refuse, each with the rule it breaks.
REFUSED = [
    ("plain words here", "plain  words here", "layout: two blanks in a row"),
    ("plain words here", "plain words here ", "layout: trailing blank in a text that was not cut"),
    ("plain words here", " plain words here", "layout: leading blank"),
    ("plain\nwords", "plain\nwords", "layout: white space other than a blank"),
    ("plain\u2028words", "plain\u2028words", "layout: white space other than a blank"),
    ("`ok`", "`ok`", "markup: backtick"),
    ("**bold**", "**bold**", "markup: double star"),
    ("word " * 1000, ("word " * 1000)[:MAX_UNITS + 1], "length: longer than 1,400 units"),
    ("word " * 1000, ("word " * 1000)[:MAX_UNITS - 5], "prose: not the answer's prose with its layout taken out"),
    ("a" * 1399 + EMOJI, "a" * 1399 + "\ud83d", "prose: not the answer's prose with its layout taken out"),
    ("file\x1cgroup", "file group", "prose: not the answer's prose with its layout taken out"),
    ("some words", "", "empty"),
]


def run_filter(program, answers):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False, encoding="utf-8") as f:
        json.dump(answers, f)
        path = f.name
    try:
        out = subprocess.run([program, path], capture_output=True, check=True).stdout.decode("ascii")
    finally:
        os.unlink(path)
    lines = out.splitlines()
    if len(lines) != len(answers):
        sys.exit("FAIL: the filter gave %d speech texts for %d answers" % (len(lines), len(answers)))
    return [bytes.fromhex(line).decode("utf-16-le", "surrogatepass") for line in lines]


def main():
    program = sys.argv[1]
    failures = []
    for answer, spoken, rule in REFUSED:
        rules = [r for r, _ in spoken_text_problems(answer, spoken)]
        if rule not in rules:
            failures.append("the check lets through %r for %r (expected %r, got %r)"
                            % (spoken[:60], answer[:60], rule, rules))

    rng = random.Random(20261215)
    answers = TRICKY + [random_answer(rng) for _ in range(3000)]
    spoken = run_filter(program, answers)
    cut = blank_at_cut = judged_as_prose = 0
    for index, (answer, text) in enumerate(zip(answers, spoken)):
        if not text:
            if answer.strip(WHITE_SPACE) and "<think>" not in answer:
                failures.append("no speech text for %r" % answer[:80])
            continue
        cut += units(text) >= MAX_UNITS - 1
        blank_at_cut += text.endswith(" ")
        judged_as_prose += not has_markup(answer)
        broken = spoken_text_problems(answer, text)
        if broken:
            failures.append(describe("answer %d" % index, answer, text, broken))
    print("%d answers: %d cut at the limit, %d ending in a blank, %d compared word for word;"
          " %d of %d bad speech texts refused"
          % (len(answers), cut, blank_at_cut, judged_as_prose,
             len(REFUSED) - sum("lets through" in f for f in failures), len(REFUSED)))
    if failures:
        print("\n".join(failures[:20]))
        print("FAIL: %d problem(s)" % len(failures))
        sys.exit(1)
    print("PASS")


main()
