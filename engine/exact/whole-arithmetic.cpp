#include "whole-arithmetic.h"

#include "ascii-class.h"
#include "expression-parser.h"
#include "tables/arithmetic-words.h"

#include <vector>

namespace {

enum class kind { number, op, bang, open, close, percent, of, squared, cubed, half, function, phrase, word, separator };

struct token {
    kind   k;
    size_t begin, end;          // bytes of the expression text
    bool   arithmetic_word = false;  // with kind::word
};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool in_list(std::string_view w, const std::string_view * list, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (list[i] == w) {
            return true;
        }
    }
    return false;
}

// What a word of letters stands for in arithmetic: a function, one of the
// phrase words, or just a word.
kind role_of(std::string_view w) {
    for (std::string_view f : { "sqrt", "cbrt", "asin", "acos", "atan", "sin", "cos", "tan", "exp", "abs", "ln", "log",
                                "log10", "log2" }) {
        if (w == f) {
            return kind::function;
        }
    }
    const struct {
        std::string_view word;
        kind             k;
    } phrase_words[] = {
        { "percent", kind::percent }, { "of", kind::of }, { "squared", kind::squared },
        { "cubed", kind::cubed },     { "half", kind::half },
    };
    for (const auto & p : phrase_words) {
        if (w == p.word) {
            return p.k;
        }
    }
    return kind::word;
}

// digits [. digits] [e [+-] digits], or . digits; a "." with no digit after it
// is the end of a sentence, not of the number.
size_t number_end(std::string_view t, size_t i) {
    auto digit_at = [&](size_t j) { return j < t.size() && is_digit(t[j]); };
    while (digit_at(i)) {
        ++i;
    }
    if (i < t.size() && t[i] == '.' && digit_at(i + 1)) {
        ++i;
        while (digit_at(i)) {
            ++i;
        }
    }
    if (i < t.size() && t[i] == 'e') {
        const size_t sign = i + 1 < t.size() && (t[i + 1] == '+' || t[i + 1] == '-') ? i + 2 : i + 1;
        if (digit_at(sign)) {
            i = sign;
            while (digit_at(i)) {
                ++i;
            }
        }
    }
    return i;
}

std::vector<token> tokens_of(std::string_view t) {
    std::vector<token> out;
    for (size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (is_blank(c) || c == '$') {
            ++i;
        } else if (is_digit(c) || (c == '.' && i + 1 < t.size() && is_digit(t[i + 1]))) {
            const size_t e = number_end(t, i);
            out.push_back({ kind::number, i, e });
            i = e;
        } else if (c == '+' || c == '-' || c == '*' || c == '/' || c == '^') {
            out.push_back({ kind::op, i, i + 1 });
            ++i;
        } else if (c == '!') {
            const bool not_equal = i + 1 < t.size() && t[i + 1] == '=';
            out.push_back({ not_equal ? kind::separator : kind::bang, i, i + (not_equal ? 2 : 1) });
            i += not_equal ? 2 : 1;
        } else if (c == '(' || c == ')') {
            out.push_back({ c == '(' ? kind::open : kind::close, i, i + 1 });
            ++i;
        } else if (c == '%') {
            out.push_back({ kind::percent, i, i + 1 });
            ++i;
        } else if (c == ch1_phrase_marker) {
            out.push_back({ kind::phrase, i, i + 1 });
            ++i;
        } else if (is_letter(c)) {
            size_t j = i;
            while (j < t.size() && is_letter(t[j])) {
                ++j;
            }
            // "log10" and "log2" carry their base in digits
            if (t.substr(i, j - i) == "log" && t.substr(j, 2) == "10") {
                j += 2;
            } else if (t.substr(i, j - i) == "log" && t.substr(j, 1) == "2") {
                j += 1;
            }
            // "mp3", "log3": a name, digits and all, not a word and a number
            const bool named = j < t.size() && is_digit(t[j]);
            while (named && j < t.size() && (is_letter(t[j]) || is_digit(t[j]))) {
                ++j;
            }
            const kind k = named ? kind::word : role_of(t.substr(i, j - i));
            token tk{ k, i, j };
            if (k == kind::word) {
                tk.arithmetic_word = in_list(t.substr(i, j - i), ch1_arithmetic_words, ch1_arithmetic_word_count);
            }
            out.push_back(tk);
            i = j;
        } else {
            out.push_back({ kind::separator, i, i + 1 });
            ++i;
        }
    }
    return out;
}

std::string_view text_of(std::string_view t, const token & tk) {
    return t.substr(tk.begin, tk.end - tk.begin);
}

bool is_op(std::string_view t, const token & tk, std::string_view ops) {
    return tk.k == kind::op && ops.find(t[tk.begin]) != std::string_view::npos;
}

// The arithmetic words keep their meaning only where their operand stands:
// "percent" after a number, "of" after a percentage, "half" or a fraction,
// "squared" after an operand. Elsewhere they are words, and words that carry
// arithmetic make a prompt's arithmetic unread.
void settle_word_roles(std::string_view t, std::vector<token> & toks) {
    auto demote = [](token & tk, bool arithmetic) {
        tk.k               = kind::word;
        tk.arithmetic_word = arithmetic;
    };
    for (size_t i = 0; i < toks.size(); ++i) {
        token &      tk   = toks[i];
        const token * prev = i > 0 ? &toks[i - 1] : nullptr;
        switch (tk.k) {
            case kind::percent:
                if (!prev || (prev->k != kind::number && prev->k != kind::close)) {
                    demote(tk, true);
                }
                break;
            case kind::half:
                if (i + 1 >= toks.size() || toks[i + 1].k != kind::of) {
                    demote(tk, true);
                }
                break;
            case kind::of: {
                const bool fraction = prev && prev->k == kind::number && i >= 3 && is_op(t, toks[i - 2], "/") &&
                                      toks[i - 3].k == kind::number;
                if (!prev || !(prev->k == kind::percent || prev->k == kind::half || fraction)) {
                    // "3 of 5" may be a share, "of my 4 bills" is not
                    demote(tk, prev && prev->k == kind::number);
                }
                break;
            }
            case kind::squared:
            case kind::cubed:
                if (!prev || !(prev->k == kind::number || prev->k == kind::close || prev->k == kind::bang)) {
                    demote(tk, true);
                }
                break;
            case kind::word: {
                // "tip on", "tax on": a percentage taken of what follows;
                // "round down", "round to": a qualifier on the value
                const std::string_view next = i + 1 < toks.size() && toks[i + 1].k == kind::word
                                                  ? text_of(t, toks[i + 1])
                                                  : std::string_view();
                if ((next == "on" && in_list(text_of(t, tk), ch1_percent_on_words, ch1_percent_on_word_count)) ||
                    (text_of(t, tk) == "round" &&
                     in_list(next, ch1_round_qualifier_next, ch1_round_qualifier_next_count))) {
                    tk.arithmetic_word = true;
                }
                break;
            }
            default:
                break;
        }
    }
}

bool tight(const token & a, const token & b) {
    return a.end == b.begin;
}

// A date: three whole numbers joined tight by the same "-" or "/", one of
// them a year of four digits ("2024-5-6", "9/11/2001").
bool date_at(std::string_view t, const std::vector<token> & toks, size_t i) {
    if (i + 4 >= toks.size()) {
        return false;
    }
    const token & a = toks[i], & p = toks[i + 1], & b = toks[i + 2], & q = toks[i + 3], & c = toks[i + 4];
    const bool    joined = a.k == kind::number && b.k == kind::number && c.k == kind::number && is_op(t, p, "-/") &&
                        t[q.begin] == t[p.begin] && q.k == kind::op && tight(a, p) && tight(p, b) && tight(b, q) &&
                        tight(q, c);
    auto whole = [&](const token & n) {
        for (size_t j = n.begin; j < n.end; ++j) {
            if (!is_digit(t[j])) {
                return false;
            }
        }
        return true;
    };
    return joined && whole(a) && whole(b) && whole(c) && (a.end - a.begin == 4 || c.end - c.begin == 4);
}

// A number written the way codes, dates and clock times are, not quantities:
// with a leading zero ("05", "007"), beside a colon ("10:30", "3:2") or in
// a date.
bool written_as_code(std::string_view t, const std::vector<token> & toks) {
    for (size_t i = 0; i < toks.size(); ++i) {
        const token & tk = toks[i];
        if (date_at(t, toks, i)) {
            return true;
        }
        if (tk.k == kind::number && tk.end - tk.begin >= 2 && t[tk.begin] == '0' && is_digit(t[tk.begin + 1])) {
            return true;
        }
        if (tk.k == kind::separator && t[tk.begin] == ':' && i > 0 && i + 1 < toks.size() &&
            toks[i - 1].k == kind::number && toks[i - 1].end == tk.begin && toks[i + 1].k == kind::number &&
            toks[i + 1].begin == tk.end) {
            return true;
        }
    }
    return false;
}

bool ends_sentence(std::string_view t, const token & tk) {
    return tk.k == kind::separator && std::string_view(":,;?!.").find(t[tk.begin]) != std::string_view::npos;
}

bool breaks_segment(kind k) {
    return k == kind::word || k == kind::separator;
}

struct segment {
    size_t first, last;  // token indices, inclusive
};

// A number standing alone: "3", "-40", "(5)", "10%".
bool is_lone_number(std::string_view t, const std::vector<token> & toks, const segment & s) {
    size_t numbers = 0;
    bool   after   = false;
    for (size_t i = s.first; i <= s.last; ++i) {
        const token & tk = toks[i];
        if (tk.k == kind::number) {
            ++numbers;
            after = true;
        } else if (tk.k == kind::open || tk.k == kind::close) {
            continue;
        } else if (!(after ? tk.k == kind::percent : is_op(t, tk, "+-"))) {
            return false;
        }
    }
    return numbers == 1;
}

bool holds_operand(const std::vector<token> & toks, const segment & s) {
    for (size_t i = s.first; i <= s.last; ++i) {
        if (toks[i].k == kind::number || toks[i].k == kind::phrase || toks[i].k == kind::function) {
            return true;
        }
    }
    return false;
}

// For each ")" of the segment, the index of the "(" it closes (the segment's
// first token when none does).
std::vector<size_t> matching_opens(const std::vector<token> & toks, const segment & s) {
    std::vector<size_t> open_of(s.last - s.first + 1, s.first), opens;
    for (size_t i = s.first; i <= s.last; ++i) {
        if (toks[i].k == kind::open) {
            opens.push_back(i);
        } else if (toks[i].k == kind::close && !opens.empty()) {
            open_of[i - s.first] = opens.back();
            opens.pop_back();
        }
    }
    return open_of;
}

// Where the operand that ends at token i starts: a number, or the "(" that
// opens the group closing at i, each with the factorials after it.
size_t operand_start(const std::vector<token> & toks, const segment & s, const std::vector<size_t> & open_of,
                     size_t i) {
    while (i > s.first && toks[i].k == kind::bang) {
        --i;
    }
    return toks[i].k == kind::close ? open_of[i - s.first] : i;
}

// The token before index i within the segment, or nullptr.
const token * before(const std::vector<token> & toks, const segment & s, size_t i) {
    return i > s.first ? &toks[i - 1] : nullptr;
}

// Whether the segment's own sentence asks for its value: only the words of
// a question or request stand before it ("what is", "calculate"), and only a
// few after it ("and why"). Other words make its numbers something else: a
// phone number, a score, a range of sentences, a name like "4x4", or a
// request not to calculate. A share may be named after it ("10% of 300 is
// tax").
bool asked_for(std::string_view t, const std::vector<token> & toks, const segment & s, bool share) {
    bool words_before = false;
    for (size_t i = s.first; i-- > 0;) {
        const token & tk = toks[i];
        if (ends_sentence(t, tk)) {
            break;
        }
        if (tk.k == kind::separator) {
            continue;  // an apostrophe, a quote, "="
        }
        if (tk.k != kind::word || !in_list(text_of(t, tk), ch1_asking_words, ch1_asking_word_count)) {
            return false;
        }
        words_before = true;
    }
    for (size_t i = s.last + 1; i < toks.size(); ++i) {
        const token & tk = toks[i];
        if (ends_sentence(t, tk)) {
            break;
        }
        if (tk.k == kind::separator) {
            continue;
        }
        if (tk.k != kind::word) {
            return false;
        }
        const std::string_view w = text_of(t, tk);
        if (share && !words_before && i == s.last + 1 && (w == "is" || w == "are")) {
            return true;
        }
        if (!in_list(w, ch1_after_value_words, ch1_after_value_word_count)) {
            return false;
        }
    }
    return true;
}

// A fraction written tight ("1/4") right after a division or a power is one
// operand to a reader ("1/2 divided by 1/4" is 2) but two to the parser.
bool fraction_after_division(std::string_view t, const std::vector<token> & toks, const segment & s) {
    for (size_t i = s.first + 2; i + 1 <= s.last; ++i) {
        const token & slash = toks[i];
        const token & lead  = toks[i - 1];
        const token & tail  = toks[i + 1];
        if (is_op(t, slash, "/") && lead.k == kind::number && tail.k == kind::number && lead.end == slash.begin &&
            tail.begin == slash.end && is_op(t, toks[i - 2], "/^")) {
            return true;
        }
    }
    return false;
}

// The segment as parser text: phrases spelled as the parser's operators, the
// spacing of the prompt kept. False where the reading depends on a grouping the
// words leave open.
bool translate(std::string_view t, const std::vector<token> & toks, const segment & s, std::string & out) {
    out.clear();
    const std::vector<size_t> open_of  = matching_opens(toks, s);
    size_t                    gap_from = toks[s.first].begin;
    for (size_t i = s.first; i <= s.last; ++i) {
        const token & tk   = toks[i];
        const token * next = i < s.last ? &toks[i + 1] : nullptr;
        for (size_t g = gap_from; g < tk.begin; ++g) {
            if (t[g] != '$') {
                out += t[g];
            }
        }
        gap_from = tk.end;
        switch (tk.k) {
            case kind::percent:
                // "X% of", "X% * Y": a share; "X%" before anything else may be
                // a remainder, a rate added to a sum or a word problem
                if (!next || !(next->k == kind::of || is_op(t, *next, "*/"))) {
                    return false;
                }
                out += '%';
                break;
            case kind::of: {
                // The phrase's own operand must follow, and what stands before
                // the phrase must not take it apart: "100 / 50% of 8" is
                // 100 / (50% of 8) to a reader but (100 / 50%) * 8 to a parser.
                const token & prev  = toks[i - 1];
                size_t        start = i - 1;
                if (prev.k == kind::percent) {
                    start = operand_start(toks, s, open_of, i - 2);
                } else if (prev.k == kind::number) {
                    start = i - 3;  // the numerator of N/M
                }
                const token * lead = before(toks, s, start);
                if ((lead && is_op(t, *lead, "/^")) || !next ||
                    !(next->k == kind::number || next->k == kind::open || next->k == kind::function ||
                      next->k == kind::half || is_op(t, *next, "+-"))) {
                    return false;
                }
                out += '*';
                break;
            }
            case kind::half:
                out += "(1/2)";
                break;
            case kind::squared:
            case kind::cubed: {
                // A power of the operand right before it, unless that operand
                // is itself an exponent ("2^3 squared") or another power
                // follows ("2 squared cubed"): either way a grouping is open.
                const token * lead = before(toks, s, operand_start(toks, s, open_of, i - 1));
                if ((lead && is_op(t, *lead, "^")) ||
                    (next && (next->k == kind::squared || next->k == kind::cubed || is_op(t, *next, "^")))) {
                    return false;
                }
                out += tk.k == kind::squared ? "^ 2" : "^ 3";
                break;
            }
            default:
                out += text_of(t, tk);
                break;
        }
    }
    return true;
}

whole_arithmetic unread() {
    whole_arithmetic w;
    w.kind = whole_arithmetic::reading::unread;
    return w;
}

} // namespace

whole_arithmetic ch1_read_whole_arithmetic(std::string_view t) {
    std::vector<token> toks = tokens_of(t);
    settle_word_roles(t, toks);

    std::vector<segment> arithmetic;
    bool                 loose_number = false, arithmetic_words = false;
    for (size_t i = 0; i < toks.size();) {
        if (breaks_segment(toks[i].k)) {
            arithmetic_words = arithmetic_words || toks[i].arithmetic_word;
            ++i;
            continue;
        }
        segment s{ i, i };
        while (s.last + 1 < toks.size() && !breaks_segment(toks[s.last + 1].k)) {
            ++s.last;
        }
        i = s.last + 1;
        if (!holds_operand(toks, s)) {
            // a dash or a bracket among words; a phrase word with no operand
            // ("half of a half of 100") is arithmetic left unread
            for (size_t j = s.first; j <= s.last; ++j) {
                const kind k     = toks[j].k;
                arithmetic_words = arithmetic_words || k == kind::percent || k == kind::of || k == kind::half ||
                                   k == kind::squared || k == kind::cubed;
            }
            continue;
        }
        if (is_lone_number(t, toks, s)) {
            // "3 shirts" is a count, "Question 3:" and "1. What is" are labels;
            // "and 12", "12." or "12 more" may be a term
            const token * next  = i < toks.size() ? &toks[i] : nullptr;
            const bool    count = next && next->k == kind::word && !next->arithmetic_word;
            const bool    label = next && next->k == kind::separator &&
                               (t[next->begin] == ':' || (s.first == 0 && (t[next->begin] == '.' || t[next->begin] == ')')));
            loose_number = loose_number || !(count || label);
            continue;
        }
        arithmetic.push_back(s);
    }
    if (arithmetic.empty()) {
        return {};
    }
    if (arithmetic.size() > 1 || arithmetic_words || loose_number || written_as_code(t, toks)) {
        return unread();
    }
    const segment & s = arithmetic.front();
    if (s.first == s.last && toks[s.first].k == kind::phrase) {
        whole_arithmetic w;
        w.kind = whole_arithmetic::reading::phrase_only;
        return w;
    }
    whole_arithmetic w;
    if (fraction_after_division(t, toks, s) || !translate(t, toks, s, w.expression) || w.expression.find(ch1_phrase_marker) != std::string::npos) {
        return unread();
    }
    exact_expr_parser parser(w.expression.c_str(), 0, 0.0);
    if (!parser.parse_checked(w.value) || parser.sign_before_power()) {
        return unread();
    }
    w.claim = exactness_of(w.value);
    if (w.claim == exactness::unknown) {
        return unread();
    }
    if (!asked_for(t, toks, s, w.expression.find('%') != std::string::npos)) {
        w.kind = whole_arithmetic::reading::not_asked;
        return w;
    }
    w.kind = whole_arithmetic::reading::certain;
    return w;
}
