/*
 * Answers short arithmetic and unit questions by splitting the prompt into words, peeling off the
 * asking words and a request for decimal places, and matching what remains against three tables of
 * patterns in turn: roots and pi, operations on two numbers, unit conversions. A match fills a
 * reading with the numbers and units in the order they were written, and the helper for that table
 * turns it into one exact value. Those helpers end in answer, which rounds or formats the value
 * and fills the result. A refusal on the way returns CH1_STAGE_PASS and leaves the result
 * untouched.
 */
#include "exact-number.h"
#include "numbers.h"
#include "shown-value.h"
#include "stages/ch1-stage.h"
#include "tables/plain-units.h"
#include "text-format.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Plain questions read as a whole: a sum, a product, a difference, a quotient
// or a share of two numbers (in digits or words), and a unit fact or
// conversion. The prompt must be nothing but the question: every word is one
// of a known phrasing, so a qualifier, a second number or another request
// leaves it to the stages' own readings or to the model.

namespace {

using tokens = std::vector<std::string>;

// The prompt as words: operator signs spelled out, "°" dropped, a
// sentence's end marks taken off. Empty when a byte is not one this reader knows.
std::optional<tokens> words_of(std::string_view lower) {
    tokens      out;
    std::string word;
    auto        flush = [&] {
        if (!word.empty()) {
            out.push_back(word);
            word.clear();
        }
    };
    for (size_t i = 0; i < lower.size(); ++i) {
        // Held as unsigned because char may be signed, and the UTF-8 bytes 0xC2 and 0xC3 would
        // then compare as negative numbers.
        const unsigned char c = static_cast<unsigned char>(lower[i]);
        // True between two digits, where a dot or comma is part of the number: "3.5" is one word,
        // while "3, 5" gives two.
        const bool in_number = !word.empty() && word.back() >= '0' && word.back() <= '9' && i + 1 < lower.size() &&
                               lower[i + 1] >= '0' && lower[i + 1] <= '9';
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'') {
            word += static_cast<char>(c);
        } else if ((c == '.' || c == ',') && in_number) {
            word += static_cast<char>(c);
        } else if (c == '-' && !word.empty() && word.back() >= 'a' && word.back() <= 'z' && i + 1 < lower.size() &&
                   lower[i + 1] >= 'a' && lower[i + 1] <= 'z') {
            word += '-';  // "twenty-two"
        } else if (c == ' ' || c == '\t' || c == '?' || c == '!' || c == '.' || c == ',') {
            flush();
        } else if (c == '+' || c == '*' || c == '/' || c == '%' || c == '-') {
            flush();
            // A minus glued to the digit after it may be a sign. In "5-3" the 5 is already in out
            // and no space comes before the minus, so this test fails and the character becomes
            // "minus" below.
            if (c == '-' && i + 1 < lower.size() && lower[i + 1] >= '0' && lower[i + 1] <= '9' &&
                (out.empty() || i == 0 || lower[i - 1] == ' ')) {
                if (i > 0 && lower[i - 1] != ' ') {
                    return std::nullopt;
                }
                // a sign before a number right after a space: "- 5" is minus, "-5" a negative number
                if (!out.empty() && (out.back()[0] >= '0' && out.back()[0] <= '9')) {
                    // "5 -3" has a number just before the sign, so it means 5 minus 3. In "5 times
                    // -3" the word before is "times", so the sign joins the number instead.
                    out.push_back("minus");
                    continue;
                }
                word += '-';
                continue;
            }
            // Signs turn into the words a user might type, so "20% of 50" and "20 percent of 50"
            // share one pattern.
            out.push_back(c == '+' ? "plus" : c == '*' ? "times" : c == '/' ? "over" : c == '%' ? "percent" : "minus");
        } else if (c == 0xC2 && i + 1 < lower.size() && static_cast<unsigned char>(lower[i + 1]) == 0xB0) {
            flush();
            ++i;  // "°"
        } else if (c == 0xC3 && i + 1 < lower.size() &&
                   (static_cast<unsigned char>(lower[i + 1]) == 0x97 || static_cast<unsigned char>(lower[i + 1]) == 0xB7)) {
            flush();
            // In UTF-8, 0xC3 0x97 is the multiplication sign and 0xC3 0xB7 the division sign. The
            // second byte is then skipped, since read alone it would make the whole prompt
            // unreadable.
            out.push_back(static_cast<unsigned char>(lower[i + 1]) == 0x97 ? "times" : "over");
            ++i;
        } else {
            return std::nullopt;
        }
    }
    flush();
    // "is" need not be put back, because strip_asking drops "what" with or without it.
    for (std::string & w : out) {
        if (w == "what's" || w == "whats") {
            w = "what";
        }
    }
    return out;
}

// Tests the phrase from position at and allows more words after it. take_places turns it into a
// test of the ending by passing t.size() - n.
bool starts_with(const tokens & t, size_t at, std::initializer_list<const char *> phrase) {
    size_t i = at;
    for (const char * w : phrase) {
        if (i >= t.size() || t[i] != w) {
            return false;
        }
        ++i;
    }
    return true;
}

// The asking words around a plain question ("what is", "calculate", "please").
void strip_asking(tokens & t) {
    // The order matters: the first opener that fits is removed, so a longer one must stand before
    // its own beginning. With "what" ahead of "what is", a stray "is" would remain and no pattern
    // would match.
    static const std::initializer_list<const char *> openers[] = {
        { "what", "do", "you", "get", "if", "you" }, { "what", "do", "you", "get", "when", "you" },
        { "what", "is" }, { "what" }, { "calculate" }, { "compute" }, { "evaluate" }, { "work", "out" }, { "find" },
        { "tell", "me" }, { "please" }, { "can", "you" }, { "could", "you" }, { "how", "much", "is" },
        { "give", "me" }, { "the", "value", "of" }, { "the", "result", "of" }, { "the", "answer", "to" },
        { "quick" }, { "hey" }, { "ok" }, { "so" }, { "and" },
    };
    // Starts over from the top after each removal, so "ok so what is 3 plus 4" loses "ok", then
    // "so", then "what is".
    for (bool again = true; again;) {
        again = false;
        for (const auto & o : openers) {
            if (starts_with(t, 0, o)) {
                t.erase(t.begin(), t.begin() + static_cast<long>(o.size()));
                again = true;
                break;
            }
        }
    }
    while (!t.empty() && (t.back() == "please" || t.back() == "exactly" || t.back() == "thanks")) {
        t.pop_back();
    }
    // "degrees celsius": the scale's name is the unit
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        if ((t[i] == "degrees" || t[i] == "degree") &&
            (t[i + 1] == "celsius" || t[i + 1] == "fahrenheit" || t[i + 1] == "c" || t[i + 1] == "f")) {
            t.erase(t.begin() + static_cast<long>(i));
        }
    }
}

struct read_value {
    exact_number value;
    std::string  text;  // as a reply shows it
};

// Gives 0 to 19 from the first list, a multiple of ten from 20 to 90 from the second, and -1 for
// other words. "hundred", "thousand" and "million" are among those others and are handled by
// number_in_words.
int small_number(std::string_view w) {
    static const char * const names[] = { "zero",    "one",     "two",       "three",    "four",
                                          "five",    "six",     "seven",     "eight",    "nine",
                                          "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                          "fifteen", "sixteen", "seventeen", "eighteen", "nineteen" };
    for (int i = 0; i < 20; ++i) {
        if (w == names[i]) {
            return i;
        }
    }
    static const char * const tens[] = { "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety" };
    for (int i = 0; i < 8; ++i) {
        if (w == tens[i]) {
            return 20 + 10 * i;
        }
    }
    return -1;
}

// A number in words up to the millions: "seven", "twenty-two", "forty five",
// "three hundred twelve", "two thousand".
bool number_in_words(const tokens & t, size_t & i, read_value & out) {
    // current builds the group below a thousand and total holds the groups already closed. "two
    // thousand three hundred twelve" brings current to 2, closes it as total 2000, then takes
    // current through 3 and 300 to 312, which gives 2312.
    long long total = 0, current = 0;
    // after_tens says that a word like "twenty" came last, so a single digit may still fill the
    // units. It tells "twenty two", read as 22, from "ten two", where the second word is refused.
    bool      any = false, after_tens = false;
    size_t    k   = i;
    for (; k < t.size(); ++k) {
        std::vector<std::string_view> parts;
        std::string_view              w = t[k];
        // The parts of a hyphenated word go through the same rules as separate words, so
        // "twenty-two" and "twenty two" read alike.
        for (size_t dash = w.find('-'); dash != std::string_view::npos; dash = w.find('-')) {
            parts.push_back(w.substr(0, dash));
            w.remove_prefix(dash + 1);
        }
        parts.push_back(w);
        bool word_ok = true;
        for (std::string_view p : parts) {
            const int n = small_number(p);
            if (n >= 20 && !after_tens && current % 100 == 0) {
                current += n;
                after_tens = true;
            } else if (n >= 0 && n < 10 && (current % 10 == 0) && (after_tens || current % 100 == 0)) {
                current += n;
                after_tens = false;
            } else if (n >= 10 && n < 20 && current % 100 == 0) {
                current += n;
                after_tens = false;
            } else if (p == "hundred" && current > 0 && current < 10) {
                // A count from 1 to 9 must stand in front, so "three hundred" turns 3 into 300 and
                // a bare "hundred" is refused.
                current *= 100;
                after_tens = false;
            } else if ((p == "thousand" || p == "million") && current > 0) {
                total += current * (p == "thousand" ? 1000 : 1000000);
                current    = 0;
                after_tens = false;
            } else {
                word_ok = false;
                break;
            }
            if (n == 0 && any) {
                word_ok = false;  // "twenty zero"
                break;
            }
            any = true;
        }
        if (!word_ok) {
            // If the first word doesn't fit there is no number here. A later one that doesn't fit
            // just ends the number, so "five plus three" stops at "plus" and "five and three"
            // reads as two numbers.
            if (k == i) {
                return false;
            }
            break;
        }
    }
    if (!any) {
        return false;
    }
    const long long value = total + current;
    out.value             = ch1_exact_of(static_cast<double>(value));
    out.text              = std::to_string(value);
    // Moved on success alone, to the first word the number did not use.
    i                     = k;
    return true;
}

// Reads one number, in digits or in words, and moves i past it. On failure i stays where it was.
bool number_at(const tokens & t, size_t & i, read_value & out) {
    if (i >= t.size()) {
        return false;
    }
    const std::string & w = t[i];
    if ((w[0] >= '0' && w[0] <= '9') || (w[0] == '-' && w.size() > 1)) {
        std::string digits;
        double      x = 0.0;
        if (!ch1_plain_decimal_word(w, digits, x) || !(std::fabs(x) < 1e15)) {
            return false;
        }
        const bool         negative  = digits[0] == '-';
        // The literal is built from the digits without their sign and negated afterwards. The
        // double beside it must therefore be the absolute value.
        const exact_number magnitude = exact_number::literal(negative ? digits.substr(1) : digits, std::fabs(x));
        out.value                    = negative ? -magnitude : magnitude;
        out.text                     = digits;
        ++i;
        return true;
    }
    return number_in_words(t, i, out);
}

// The words of a unit's name from t[i] on: their count, or 0.
size_t name_fits(const tokens & t, size_t i, std::string_view name) {
    // One word that differs, or a prompt that ends too soon, gives 0 rather than a partial count.
    // An empty name gives 0 as well.
    size_t n = 0;
    while (!name.empty()) {
        const size_t           space = name.find(' ');
        const std::string_view word  = name.substr(0, space);
        if (i + n >= t.size() || t[i + n] != word) {
            return 0;
        }
        ++n;
        name = space == std::string_view::npos ? std::string_view() : name.substr(space + 1);
    }
    return n;
}

// The unit named at t[i], the longest name that fits ("fluid ounces" over
// "ounces", "imperial gallons" over nothing).
const plain_unit * unit_at(const tokens & t, size_t & i) {
    // Replacing best takes a strictly larger count, so between names of equal length the earlier
    // table entry wins. When nothing fits, used stays 0 and i doesn't move.
    const plain_unit * best = nullptr;
    size_t             used = 0;
    for (size_t u = 0; u < plain_unit_count; ++u) {
        for (const char * name : plain_units[u].names) {
            if (name == nullptr) {
                // A null name ends the list of a unit that has fewer names than the array holds.
                break;
            }
            const size_t n = name_fits(t, i, name);
            if (n > used) {
                best = &plain_units[u];
                used = n;
            }
        }
    }
    i += used;
    return best;
}

// units points into plain_units, and answer_conversion compares those addresses to see whether two
// units are the same. places is set once per prompt and survives matches, which clears just the
// two vectors.
struct reading {
    std::vector<read_value>         numbers;
    std::vector<const plain_unit *> units;
    int                             places = -1;  // "to 3 decimal places" asked; -1 for none
};

// Matches the whole of t against a phrasing: "#" a number, "@" a unit,
// "a|b" one of the words, "?a|b" an optional one.
bool matches(const tokens & t, std::initializer_list<const char *> pattern, reading & r) {
    // Goes from left to right once, with no second try: an optional word that is present is
    // consumed, so a pattern must not need that same word for its next item. The vectors are
    // cleared first because one reading is reused for pattern after pattern, and a failed match
    // can leave values behind.
    size_t i = 0;
    r.numbers.clear();
    r.units.clear();
    for (const char * item : pattern) {
        const std::string_view p(item);
        if (p == "#") {
            read_value v;
            if (!number_at(t, i, v)) {
                return false;
            }
            r.numbers.push_back(v);
            continue;
        }
        if (p == "@") {
            const plain_unit * u = unit_at(t, i);
            if (u == nullptr) {
                return false;
            }
            r.units.push_back(u);
            continue;
        }
        const bool       optional = p[0] == '?';
        std::string_view words    = optional ? p.substr(1) : p;
        bool             found    = false;
        while (!words.empty()) {
            const size_t           bar = words.find('|');
            const std::string_view w   = words.substr(0, bar);
            if (i < t.size() && t[i] == w) {
                found = true;
                break;
            }
            words = bar == std::string_view::npos ? std::string_view() : words.substr(bar + 1);
        }
        if (found) {
            ++i;
        } else if (!optional) {
            return false;
        }
    }
    // Leftover words make the match fail, so a question with extra wording is not answered in
    // part.
    return i == t.size();
}

// An initializer_list owns nothing and just points to its array. Entries should be
// brace-initialized in place, as in the table below, so that the arrays live as long as the
// entries.
struct operation {
    std::initializer_list<const char *> pattern;
    char                                op;
    bool                                reversed;  // "subtract 3 from 10" is 10 - 3
};

// Tried from top to bottom. Every pattern here must hold exactly two "#", because the stage and
// answer_operation read numbers[0] and numbers[1] without checking the count.
const operation operations[] = {
    { { "#", "plus", "#" }, '+', false },
    { { "#", "added", "to", "#" }, '+', false },
    { { "add", "#", "and|to|plus", "#" }, '+', false },
    { { "?the", "sum", "of", "#", "and|plus", "#" }, '+', false },
    { { "#", "and", "#", "added", "?together" }, '+', false },
    { { "#", "times|x", "#" }, '*', false },
    { { "#", "multiplied", "by", "#" }, '*', false },
    { { "multiply", "#", "by|and|times", "#" }, '*', false },
    { { "?the", "product", "of", "#", "and|times", "#" }, '*', false },
    { { "#", "minus", "#" }, '-', false },
    { { "subtract", "#", "from", "#" }, '-', true },
    { { "take", "#", "away", "from", "#" }, '-', true },
    { { "#", "take", "away", "#" }, '-', false },
    { { "?the", "difference", "between|of", "#", "and", "#" }, 'd', false },
    { { "#", "divided", "by", "#" }, '/', false },
    { { "#", "over", "#" }, '/', false },
    { { "divide", "#", "by", "#" }, '/', false },
    { { "?the", "quotient", "of", "#", "and|by", "#" }, '/', false },
    { { "#", "percent", "of", "#" }, '%', false },
};

// Declared ahead of its definition because answer_one_number calls it first.
ch1_stage_outcome answer(ch1_result & res, const exact_number & value, const std::string & what, int places);

// A root of one number, or pi itself (asked to some decimal places).
struct one_number_reading {
    std::initializer_list<const char *> pattern;
    char                                what;  // 'r' square root, 'c' cube root, 'p' pi
};

const one_number_reading one_number_readings[] = {
    { { "?the", "square", "root", "of", "#" }, 'r' },
    { { "sqrt", "?of", "#" }, 'r' },
    { { "?the", "cube", "root", "of", "#" }, 'c' },
    { { "cbrt", "?of", "#" }, 'c' },
    { { "pi" }, 'p' },
    { { "the", "value", "of", "pi" }, 'p' },
};

ch1_stage_outcome answer_one_number(char what, const reading & r, ch1_result & res) {
    // Handled before numbers[0] is read, since the patterns for pi hold no "#" and leave the
    // vector empty.
    if (what == 'p') {
        return answer(res, exact_number::constant(3.14159265358979323846), "pi", r.places);
    }
    const read_value & x = r.numbers[0];
    if (what == 'r') {
        // A negative number has no real square root. The cube root below needs no such test.
        if (x.value.value() < 0) {
            return CH1_STAGE_PASS;
        }
        return answer(res, exact_apply(exact_function::sqrt, x.value), "sqrt(" + x.text + ")", r.places);
    }
    return answer(res, exact_apply(exact_function::cbrt, x.value), "cbrt(" + x.text + ")", r.places);
}

// Each phrasing with the number it reads when it writes none, and whether it
// asks for a temperature change (a scale only, no offset).
const std::initializer_list<const char *> conversions[] = {
    { "how", "many", "@", "?are|is", "?there", "in", "a|an|one", "@" },
    { "how", "many", "@", "?are|is", "?there", "in", "#", "@" },
    { "convert", "#", "@", "to|into|in", "@" },
    { "#", "@", "in|to|into", "@" },
    { "#", "@", "is", "how", "many", "@" },
    { "how", "many", "@", "is|are", "#", "@" },
    { "how", "many", "@", "?are|is", "?there", "in", "a|an|one", "@", "and", "a", "half" },
    { "how", "many", "@", "?are|is", "?there", "in", "#", "and", "a", "half", "@" },
    { "?a", "temperature", "difference|change", "of", "#", "@", "in|to|into", "@" },
};

ch1_stage_outcome answer(ch1_result & res, const exact_number & value, const std::string & what, int places) {
    // The checks come before the first write to res, so a pass leaves it untouched for whatever
    // runs next.
    if (exactness_of(value) == exactness::unknown) {
        return CH1_STAGE_PASS;
    }
    if (places >= 0) {
        exact_number rounded;
        if (!ch1_round_to_places(value, places, rounded)) {
            return CH1_STAGE_PASS;
        }
        res.exact       = true;
        // When places were asked for, the stored value is the rounded one and not the full value.
        // For pi to 3 places that is 3.142, printed with exactly three decimals.
        res.exact_value = rounded.value();
        res.explanation = ch1_format_cut(256, "%s to %d decimal place%s = %.*f%s", what.c_str(), places,
                                         places == 1 ? "" : "s", places, rounded.value(),
                                         ch1_places_label(value, rounded, places).c_str());
        return CH1_STAGE_ANSWERED;
    }
    const ch1_shown_value shown = ch1_show_value(value);
    res.exact                   = true;
    res.exact_value             = value.value();
    res.explanation             = ch1_format_cut(256, "%s = %s (%s)", what.c_str(), shown.digits.c_str(), shown.how);
    return CH1_STAGE_ANSWERED;
}

// "to 3 decimal places", "rounded to 2 dp", "correct to 1 decimal place" at
// the end of the question, taken off; the places, or -1 when none is asked.
int take_places(tokens & t) {
    static const std::initializer_list<const char *> endings[] = {
        { "decimal", "places" }, { "decimal", "place" }, { "dp" }, { "decimals" },
    };
    for (const auto & e : endings) {
        const size_t n = e.size();
        // Room is needed for a count and "to" before the ending. This also keeps the unsigned
        // subtractions below from wrapping round.
        if (t.size() < n + 2 || !starts_with(t, t.size() - n, e)) {
            continue;
        }
        const std::string & count = t[t.size() - n - 1];
        // A count is one or two digits, so 0 to 99. Returning -1 leaves the words in t, where the
        // patterns have to accept or refuse them.
        if (count.empty() || count.size() > 2 || count.find_first_not_of("0123456789") != std::string::npos) {
            return -1;
        }
        // For "pi to 3 decimal places" t has 5 words and n is 2, so the count is t[2] and cut is
        // 1, the place of "to". Cutting there leaves "pi".
        size_t cut = t.size() - n - 2;
        if (t[cut] != "to") {
            return -1;
        }
        if (cut > 0 && (t[cut - 1] == "rounded" || t[cut - 1] == "correct" || t[cut - 1] == "round")) {
            --cut;
        }
        // Must be read before the resize, because count refers to a string inside t that the
        // resize destroys.
        const int places = std::atoi(count.c_str());
        t.resize(cut);
        return places;
    }
    return -1;
}

// A number counts as written in words when its text is not itself a word of the prompt: "five" has
// the text "5", which does not occur in "five plus three".
bool in_words(const read_value & v, const tokens & t) {
    for (const std::string & w : t) {
        if (w == v.text) {
            return false;
        }
    }
    return true;
}

ch1_stage_outcome answer_operation(const operation & o, const reading & r, ch1_result & res) {
    const int p = r.places;
    // The numbers are stored in the order they were read. "subtract 3 from 10" stores 3 and then
    // 10, and reversed makes a = 10 and b = 3, for the value and for the text shown.
    const read_value & a = o.reversed ? r.numbers[1] : r.numbers[0];
    const read_value & b = o.reversed ? r.numbers[0] : r.numbers[1];
    switch (o.op) {
        case '+': return answer(res, a.value + b.value, a.text + " + " + b.text, p);
        case '*': return answer(res, a.value * b.value, a.text + " * " + b.text, p);
        case '-': return answer(res, a.value - b.value, a.text + " - " + b.text, p);
        case 'd':
            // "the difference between 3 and 10" is said of either order; only the plain one is read
            if (a.value.value() < b.value.value()) {
                return CH1_STAGE_PASS;
            }
            return answer(res, a.value - b.value, a.text + " - " + b.text, p);
        case '/':
            if (b.value.value() == 0.0) {
                return CH1_STAGE_PASS;
            }
            return answer(res, a.value / b.value, a.text + " / " + b.text, p);
        // The one operation left is '%': 20 percent of 50 is 20 * 50 / 100 = 10.
        default: return answer(res, a.value * b.value / exact_number::fraction(100, 1), a.text + "% of " + b.text, p);
    }
}

// The factors are fractions because 5/9 has no exact double. 212 on the 'f' scale gives (212 - 32)
// * 5/9 = 100, and a letter other than 'f' or 'k' is taken as Celsius already.
exact_number celsius_of(const exact_number & x, char scale) {
    if (scale == 'f') {
        return (x - exact_number::fraction(32, 1)) * exact_number::fraction(5, 9);
    }
    if (scale == 'k') {
        return x - exact_number::fraction(27315, 100);
    }
    return x;
}

// The reverse of celsius_of: 100 becomes 100 * 9/5 + 32 = 212 on the 'f' scale. The two must
// change together.
exact_number from_celsius(const exact_number & c, char scale) {
    if (scale == 'f') {
        return c * exact_number::fraction(9, 5) + exact_number::fraction(32, 1);
    }
    if (scale == 'k') {
        return c + exact_number::fraction(27315, 100);
    }
    return c;
}

// Meant for units whose size is a decimal text. A temperature unit keeps its scale letter in size
// instead, so it must not come here.
exact_number size_of(const plain_unit & u) {
    return exact_number::literal(u.size, std::strtod(u.size, nullptr));
}

ch1_stage_outcome answer_conversion(const reading & r, double added, bool change, ch1_result & res) {
    // units[0] is the unit converted from and units[1] the one converted to. The stage has already
    // swapped them for phrasings that name them the other way round.
    const plain_unit & from = *r.units[0];
    const plain_unit & to   = *r.units[1];
    if (&to == &from || to.kind != from.kind) {
        return CH1_STAGE_PASS;
    }
    read_value x;
    // "how many grams in a kilogram" writes no number, which means one of the unit.
    if (r.numbers.empty()) {
        x.value = exact_number::fraction(1, 1);
        x.text  = "1";
    } else {
        x = r.numbers[0];
    }
    // added just says whether there is a half; the half itself comes from an exact fraction. "2
    // and a half" gives 5/2.
    if (added != 0.0) {
        x.value = x.value + exact_number::fraction(1, 2);
        x.text += " and a half";
    }
    exact_number value;
    if (change) {
        // a change of temperature has no offset: 10 degrees C of difference is 18 degrees F
        if (from.kind != plain_unit_kind::temperature || from.size[0] == 'k' || to.size[0] == 'k') {
            return CH1_STAGE_PASS;
        }
        // Only the step size changes between the scales. From 'c' 10 becomes 18, and the other way
        // 18 becomes 10.
        value = from.size[0] == 'c' ? x.value * exact_number::fraction(9, 5) : x.value * exact_number::fraction(5, 9);
        return answer(res, value, "a temperature change (difference) of " + x.text + " " + from.shown + " in " + to.shown, r.places);
    }
    if (from.kind == plain_unit_kind::temperature) {
        // Going through Celsius means a scale needs one formula in and one out, not one for each
        // pair: 32 on the 'f' scale is 0 Celsius, then 273.15 on the 'k' scale.
        const exact_number celsius = celsius_of(x.value, from.size[0]);
        if (celsius.value() < -273.15) {
            return CH1_STAGE_PASS;  // below absolute zero
        }
        value = from_celsius(celsius, to.size[0]);
    } else {
        if (x.value.value() < 0) {
            return CH1_STAGE_PASS;  // a negative length or mass is no plain quantity
        }
        // The sizes must share one base within a kind. With sizes 1000 and 1, a value of 2 becomes
        // 2 * 1000 / 1 = 2000.
        value = x.value * size_of(from) / size_of(to);
    }
    return answer(res, value, x.text + " " + from.shown + " in " + to.shown, r.places);
}

} // namespace

ch1_stage_outcome ch1_stage_plain_questions(ch1_stage_input & in, ch1_result & res) {
    std::optional<tokens> t = words_of(in.variants.lower);
    // More than 16 words, counted before the asking words are removed, is taken as more than a
    // plain question.
    if (!t || t->empty() || t->size() > 16) {
        return CH1_STAGE_PASS;
    }
    strip_asking(*t);
    reading r;
    // Taken off before matching, because the patterns have no item for the places; the value goes
    // along in r.
    r.places = take_places(*t);
    // Runs again because removing the ending can bring a closing word to the back, as in "3 plus 4
    // please to 2 decimal places".
    strip_asking(*t);
    for (const one_number_reading & o : one_number_readings) {
        if (matches(*t, o.pattern, r)) {
            return answer_one_number(o.what, r, res);
        }
    }
    for (const operation & o : operations) {
        if (matches(*t, o.pattern, r)) {
            // "five plus 3" mixes words and digits: the layer reads neither
            if (in_words(r.numbers[0], *t) != in_words(r.numbers[1], *t)) {
                return CH1_STAGE_PASS;
            }
            return answer_operation(o, r, res);
        }
    }
    // The row number in conversions carries meaning here. A row added or moved in that table
    // shifts the indexes tested below, so they have to change with it.
    for (size_t i = 0; i < std::size(conversions); ++i) {
        if (matches(*t, conversions[i], r)) {
            // "how many grams in a kilogram" names the asked unit first
            if (i < 2 || (i >= 5 && i <= 7)) {
                // Rows 0, 1 and 5 to 7 name the wanted unit first, while answer_conversion expects
                // the source first. The remaining rows are already in that order.
                std::swap(r.units[0], r.units[1]);
            }
            const bool half = i == 6 || i == 7;
            if (i == 6) {
                r.numbers.clear();  // "a mile and a half"
            }
            // Rows 6 and 7 add a half to the amount, and row 8 asks for a temperature difference,
            // which is converted without an offset.
            return answer_conversion(r, half ? 0.5 : 0.0, i == 8, res);
        }
    }
    return CH1_STAGE_PASS;
}
