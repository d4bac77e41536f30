#include "claim-gate.h"

#include "ascii-class.h"
#include "numbers.h"
#include "phrase-match.h"
#include "tables/claim-gate-words.h"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool has(std::string_view text, std::string_view phrase) {
    return ch1_contains(text, phrase);
}

// The prompt with thousands commas taken out ("1,250" reads as one number).
std::string without_thousands_commas(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const bool group = s[i] == ',' && i > 0 && is_digit(s[i - 1]) && i + 3 < s.size() &&
                           is_digit(s[i + 1]) && is_digit(s[i + 2]) && is_digit(s[i + 3]) &&
                           (i + 4 >= s.size() || !is_digit(s[i + 4]));
        if (!group) {
            out += s[i];
        }
    }
    return out;
}

struct read_number {
    double value;
    size_t begin, end;
    bool   percent;
    int    decimals;  // digits written after the point; -1 for an exponent or a hex number
    bool   metric;    // written before a metric unit a stage may show scaled ("50 cm" as 0.5 m)
};

bool before_metric_unit(std::string_view text, size_t end) {
    while (end < text.size() && text[end] == ' ') {
        ++end;
    }
    size_t stop = end;
    while (stop < text.size() && is_letter(text[stop])) {
        ++stop;
    }
    static const char * const units[] = { "cm", "mm", "ml", "l", "liter", "liters", "litre", "litres", "g", "gram",
                                          "grams", "km", "m", "kpa", "pa", "mg", "kw", "w" };
    const std::string_view word = text.substr(end, stop - end);
    for (const char * u : units) {
        if (word == u) {
            return true;
        }
    }
    return false;
}

int decimals_of(std::string_view digits) {
    if (digits.find_first_of("eExX") != std::string_view::npos) {
        return -1;
    }
    const size_t point = digits.find('.');
    return point == std::string_view::npos ? 0 : static_cast<int>(digits.size() - point - 1);
}

// The numbers of a text, read across its line breaks (the number reader
// stops at one).
std::vector<read_number> numbers_in(std::string_view text_with_breaks) {
    std::string text(text_with_breaks);
    for (char & c : text) {
        c = c == '\n' || c == '\r' ? ' ' : c;
    }
    std::vector<read_number> out;
    size_t                   at = 0, begin = 0, end = 0;
    double                   x  = 0.0;
    // A long prompt has its numbers counted up to a bound: past it the gate
    // withdraws anyway, as no reading shows that many.
    constexpr size_t max_numbers = 256;
    while (out.size() < max_numbers && at < text.size() && number_after(text, at, x, begin, end)) {
        size_t k = end;
        while (k < text.size() && text[k] == ' ') {
            ++k;
        }
        const bool percent = (k < text.size() && text[k] == '%') || text.compare(k, 7, "percent") == 0;
        // digits glued to a letter are part of a name or a unit ("m3", "co2", "mp3")
        if (begin > 0 && is_letter(text[begin - 1])) {
            at = end > at ? end : at + 1;
            continue;
        }
        out.push_back({ x, begin, end, percent, decimals_of(std::string_view(text).substr(begin, end - begin)),
                        before_metric_unit(text, end) });
        at = end > at ? end : at + 1;
    }
    return out;
}

bool same_number(double a, double b) {
    a = std::fabs(a);
    b = std::fabs(b);
    return a == b || std::fabs(a - b) <= 1e-9 * std::fmax(a, b);
}

// The number a shown one stands for: itself, the same rounded to the
// decimals shown ("24.52" for 24.516625), or the same in a unit a hundred
// or a thousand times apart ("50 cm" shown as 0.5 m, "22.4 liters" as 0.0224).
bool shown_as(const read_number & asked_number, const read_number & shown) {
    const double asked = asked_number.value;
    if (same_number(asked, shown.value)) {
        return true;
    }
    if (shown.decimals >= 0 && std::fabs(std::fabs(asked) - std::fabs(shown.value)) <=
                                   0.5 * std::pow(10.0, -shown.decimals) + 1e-12 * std::fabs(asked)) {
        return true;
    }
    for (double scale : { 0.01, 0.001, 100.0, 1000.0 }) {
        if (asked_number.metric && same_number(asked * scale, shown.value)) {
            return true;
        }
    }
    return false;
}

// (c) every number of the prompt is one the stage shows.
bool numbers_all_shown(const std::vector<read_number> & asked, const std::vector<read_number> & shown) {
    for (const read_number & n : asked) {
        bool found = false;
        for (const read_number & s : shown) {
            if (n.value == 0.0 || shown_as(n, s) || (n.percent && same_number(n.value / 100.0, s.value))) {
                found = true;
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

bool word_in(std::string_view w, const char * const * words, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (w == words[i]) {
            return true;
        }
    }
    return false;
}

// (b) a sentence before a colon that orders something else done with what
// follows ("Echo back: ...", "Reply in Spanish: ..."); "Question 3:" or
// "I have 3 kids:" only label or set the scene. A colon between digits
// ("3:45") is no such sentence.
bool framing_asks_other(std::string_view lower) {
    // one pass: the sentence start moves on at each end mark, so a prompt of
    // many colons costs no more than one of a few
    size_t start = 0;
    for (size_t colon = 0; colon < lower.size(); ++colon) {
        const char c = lower[colon];
        if (c == '.' || c == '?' || c == '!' || c == '\n') {
            start = colon + 1;
            continue;
        }
        if (c != ':') {
            continue;
        }
        const bool in_number = colon > 0 && colon + 1 < lower.size() && is_digit(lower[colon - 1]) &&
                               is_digit(lower[colon + 1]);
        if (in_number) {
            continue;
        }
        const size_t sentence = start;
        start                 = colon + 1;
        size_t begin = sentence;
        while (begin < colon && !is_letter(lower[begin])) {
            ++begin;
        }
        size_t end = begin;
        while (end < colon && (is_letter(lower[end]) || lower[end] == '\'')) {
            ++end;
        }
        if (word_in(std::string(lower.substr(begin, end - begin)), ch1_gate_framing_words, ch1_gate_framing_word_count)) {
            return true;
        }
    }
    return false;
}

// (b) code in C is asked for by "in C," at the start or "C++"/"C#" anywhere;
// "77 f in c" is a conversion.
bool asks_for_c_code(std::string_view lower) {
    return lower.rfind("in c ", 0) == 0 || lower.rfind("in c,", 0) == 0 || has(lower, " in c,") ||
           has(lower, "c++") || has(lower, "c#");
}

// The texts in which the stage shows what it read, lower-cased.
std::string shown_texts(const ch1_result & res) {
    return ch1_ascii_lower(res.explanation) + "\n" + ch1_ascii_lower(res.direct_reply);
}

// The shown texts without the rounding labels of shown-value.cpp: a label
// says how digits relate to the value, so "(IEEE-754 rounded)" shows no
// reading of "rounded to the nearest hundred".
std::string without_rounding_labels(std::string text) {
    for (const char * label : { "ieee-754 exact, shown rounded", "ieee-754 rounded" }) {
        const size_t length = std::string_view(label).size();
        for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, at)) {
            text.erase(at, length);
        }
    }
    return text;
}

bool qualifier_shown(const ch1_gate_qualifier & q, std::string_view shown) {
    for (const char * s : q.shown) {
        if (s != nullptr && has(shown, s)) {
            return true;
        }
    }
    return false;
}

// (d) the quantity a question names is the value claimed.
bool asked_quantity_computed(const ch1_gate_asked_quantity & q, std::string_view shown, double value) {
    for (size_t at = shown.find(q.shown); at != std::string_view::npos; at = shown.find(q.shown, at + 1)) {
        if (q.operation) {
            return true;
        }
        double x = 0.0;
        size_t k = at + std::string_view(q.shown).size();
        while (k < shown.size() && (shown[k] == ' ' || shown[k] == '=' || shown[k] == '$' || shown[k] == '*' ||
                                    shown[k] == '`' || shown[k] == ':')) {
            ++k;
        }
        if (number_after(shown.substr(0, k + 32 < shown.size() ? k + 32 : shown.size()), k, x) &&
            std::fabs(x - value) <= 0.005 + 1e-9 * std::fabs(value)) {
            return true;
        }
    }
    return false;
}

// The sentence a position lies in: from after the last ". ", "?", "!", ";" or
// line break before it.
size_t sentence_start(std::string_view text, size_t pos) {
    for (size_t i = pos; i-- > 0;) {
        const char c = text[i];
        if (c == '?' || c == '!' || c == ';' || c == '\n' ||
            (c == '.' && (i + 1 >= text.size() || text[i + 1] == ' '))) {
            return i + 1;
        }
    }
    return 0;
}

size_t sentence_end(std::string_view text, size_t pos) {
    for (size_t i = pos; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '?' || c == '!' || c == ';' || c == '\n' ||
            (c == '.' && (i + 1 >= text.size() || text[i + 1] == ' '))) {
            return i;
        }
    }
    return text.size();
}

// A sentence that asks by itself: a question, or an order to work it out.
bool sentence_asks(std::string_view text, size_t begin, size_t end) {
    if (end < text.size() && text[end] == '?') {
        return true;
    }
    static const char * const openers[] = {
        "what", "how", "calculate", "compute", "evaluate", "solve", "find", "convert", "work", "figure",
        "determine", "give", "tell", "show",
    };
    std::string_view s = text.substr(begin, end - begin);
    for (size_t i = 0; i < s.size(); ++i) {
        if (!is_letter(s[i])) {
            continue;
        }
        size_t j = i;
        while (j < s.size() && is_letter(s[j])) {
            ++j;
        }
        const std::string_view w = s.substr(i, j - i);
        // leading "then", "and", "now", "so", "also", "ok" do not start the ask
        if (w == "then" || w == "and" || w == "now" || w == "so" || w == "also" || w == "ok" || w == "first" ||
            w == "second" || w == "next" || w == "finally" || w == "please") {
            i = j;
            continue;
        }
        for (const char * o : openers) {
            if (w == o) {
                return true;
            }
        }
        return false;
    }
    return false;
}

} // namespace

ch1_claim_judgement ch1_judge_claim(const ch1_prompt_variants & v, const ch1_result & res, bool context_numbers) {
    using verdict = ch1_claim_verdict;
    if (!res.exact) {
        return {};
    }
    // (a) a dismissal anywhere: "Do not calculate ...", "never mind ...".
    if (match_phrase_table(v.words, v.words, v.words, ch1_gate_dismissals.phrases, ch1_gate_dismissals.count)) {
        return { verdict::withdrawn, "dismissed" };
    }
    // (b) another form of the value, or a framing sentence that asks for one.
    if (match_phrase_table(v.words, v.words, v.words, ch1_gate_other_forms.phrases, ch1_gate_other_forms.count) ||
        asks_for_c_code(v.lower) || framing_asks_other(v.lower)) {
        return { verdict::withdrawn, "other request" };
    }
    // A yes-or-no question about a value ("Is 2 + 2 = 5?") asks for no value.
    if (v.lower.rfind("is ", 0) == 0 || v.lower.rfind("does ", 0) == 0 || v.lower.rfind("are ", 0) == 0) {
        return { verdict::withdrawn, "other request" };
    }
    const std::string shown = shown_texts(res);
    // (c) numbers and qualifiers the stage did not read.
    const std::string              text   = without_thousands_commas(v.lower);
    const std::vector<read_number> asked  = numbers_in(text);
    std::vector<read_number>       showed = numbers_in(shown);
    for (double x : res.read_numbers) {
        showed.push_back({ x, 0, 0, false, -1, false });
    }
    if (!context_numbers && !numbers_all_shown(asked, showed)) {
        return { verdict::withdrawn, "unread input" };
    }
    const std::string read_qualifiers = without_rounding_labels(shown);
    for (size_t i = 0; i < ch1_gate_qualifier_count; ++i) {
        const ch1_gate_qualifier & q = ch1_gate_qualifiers[i];
        if (has(v.words, q.in_prompt) && !qualifier_shown(q, read_qualifiers)) {
            return { verdict::withdrawn, "unread input" };
        }
    }
    // (d) the quantity asked.
    for (size_t i = 0; i < ch1_gate_asked_quantity_count; ++i) {
        const ch1_gate_asked_quantity & q = ch1_gate_asked_quantities[i];
        if (has(v.words, q.in_prompt) && !asked_quantity_computed(q, shown, res.exact_value)) {
            return { verdict::withdrawn, "other quantity" };
        }
    }
    // A second thing asked: the value is a note, when the sentences it was
    // read from ask for it themselves; read from a statement beside another
    // question ("Who was Carnot? He lived from 1796 to 1832.") it is no
    // answer at all.
    if (match_phrase_table(v.words, v.words, v.words, ch1_gate_second_asks.phrases, ch1_gate_second_asks.count) ||
        has(v.lower, "first,") || has(v.lower, "then,")) {
        for (const read_number & n : asked) {
            if (!sentence_asks(text, sentence_start(text, n.begin), sentence_end(text, n.begin))) {
                return { verdict::withdrawn, "second request" };
            }
        }
        return { verdict::note_only, "second request" };
    }
    return {};
}
