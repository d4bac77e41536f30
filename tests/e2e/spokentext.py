"""What a speech text may look like, judged against the answer it was made of.

The speech text of an answer is its final prose with code, math markup and
layout taken out: every run of Unicode white space is one blank, the ends are
trimmed, and then the text is cut to its first 1,400 UTF-16 units (never
inside a surrogate pair). The cut comes after the trim, so a cut text may end
in a blank; nothing else may.

spoken_text_problems(answer, spoken) gives one (rule, detail) pair per rule the
spoken text breaks; an empty list means it passes. Used by the read-aloud end
to end test and by the offline table test that feeds it many answers.
"""
import re

MAX_UNITS = 1400

# What the speech text's "\s" takes: the characters with the Unicode
# White_Space property and, as PCRE has it, U+180E (white space in Unicode
# before 6.3). Python's own \s and str.split() also take U+001C to U+001F,
# which are not white space and which the speech text keeps as they are.
WHITE_SPACE = ("\t\n\x0b\x0c\r \x85\xa0\u1680\u180e\u2000\u2001\u2002\u2003\u2004"
               "\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000")
_space_run = re.compile("[%s]+" % re.escape(WHITE_SPACE))
_layout = re.compile("[%s]" % re.escape(WHITE_SPACE.replace(" ", "")))
# Answers whose speech text is more than their prose with the layout taken out.
_markup = re.compile(r"[`*\\{}\u2248\u3040-\u30ff\u4e00-\u9fff]|<think>|</think>")
# "**" is dropped before "`", so stars around backticks meet afterwards.
_stars_round_backticks = re.compile(r"\*`+\*")


def units(text):
    return len(text.encode("utf-16-le", "surrogatepass")) // 2


def has_markup(answer):
    """Whether the speech text may be more than the answer's prose without its layout."""
    return bool(_markup.search(answer))


def cut_to_spoken_length(text):
    """The first 1,400 UTF-16 units, one fewer when the cut would split a pair."""
    if units(text) <= MAX_UNITS:
        return text
    data = text.encode("utf-16-le", "surrogatepass")
    length = MAX_UNITS
    last = int.from_bytes(data[2 * (length - 1):2 * length], "little")
    if 0xD800 <= last <= 0xDBFF:
        length -= 1
    return data[:2 * length].decode("utf-16-le", "surrogatepass")


def plain_prose(answer):
    """The speech text of an answer without markup: its layout taken out, then cut."""
    return cut_to_spoken_length(_space_run.sub(" ", answer).strip(WHITE_SPACE))


def spoken_text_problems(answer, spoken):
    problems = []

    def broke(rule, detail=""):
        problems.append((rule, detail))

    n = units(spoken)
    # A cut text has 1,400 units, or 1,399 when a pair was left out whole.
    cut = n == MAX_UNITS or (n == MAX_UNITS - 1 and any(ord(c) > 0xFFFF for c in answer))
    if not spoken.strip(WHITE_SPACE):
        broke("empty", "no spoken text")
        return problems
    found = _layout.search(spoken)
    if found:
        broke("layout: white space other than a blank",
              "U+%04X at %d" % (ord(found.group()), found.start()))
    if "  " in spoken:
        broke("layout: two blanks in a row", "at %d" % spoken.index("  "))
    if spoken.startswith(" "):
        broke("layout: leading blank")
    if spoken.endswith(" ") and not cut:
        broke("layout: trailing blank in a text that was not cut", "%d units" % n)
    if "`" in spoken:
        broke("markup: backtick", "at %d" % spoken.index("`"))
    if "**" in spoken and not _stars_round_backticks.search(answer):
        broke("markup: double star", "at %d" % spoken.index("**"))
    if n > MAX_UNITS:
        broke("length: longer than 1,400 units", "%d units" % n)
    if not has_markup(answer):
        expected = plain_prose(answer)
        if spoken != expected:
            at = next((i for i, (a, b) in enumerate(zip(spoken, expected)) if a != b),
                      min(len(spoken), len(expected)))
            broke("prose: not the answer's prose with its layout taken out",
                  "first difference at %d: %r against %r"
                  % (at, spoken[max(0, at - 20):at + 20], expected[max(0, at - 20):at + 20]))
    return problems


def describe(label, answer, spoken, problems):
    """A failure report: each rule broken, then the raw and the spoken text whole."""
    lines = ["%s: the spoken text breaks %d rule(s):" % (label, len(problems))]
    lines += ["  - %s%s" % (rule, (" (%s)" % detail) if detail else "") for rule, detail in problems]
    lines.append("  raw (%d units): %r" % (units(answer), answer))
    lines.append("  spoken (%d units): %r" % (units(spoken), spoken))
    return "\n".join(lines)
