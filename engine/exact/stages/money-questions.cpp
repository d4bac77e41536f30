/*
 * Splits a short lower-case prompt into words and tries to match the whole of it against a table
 * of phrasings, each tied to the quantity it asks for. A match yields a cost and a percentage,
 * from which that quantity is computed with exact numbers and written out twice, as an explanation
 * and as a direct reply. The matcher fills a shared reading as it goes and backtracks when a later
 * word doesn't fit. The result is written last, after the range checks, so a refusal leaves it as
 * it was.
 */
#include "stages/money-questions.h"

#include "exact-number.h"
#include "numbers.h"
#include "shown-value.h"
#include "tables/money-phrasings.h"
#include "tables/shopping-texts.h"
#include "text-format.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using tokens = std::vector<std::string>;

bool letter(char c) {
    return c >= 'a' && c <= 'z';
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// The prompt as words, "$" and "%" as words of their own, "what's" as
// "what is", "take-home" as two words; nothing when a byte is none of these.
std::optional<tokens> words_of(std::string_view s) {
    tokens      out;
    std::string word;
    // "what's" becomes two words here: "what" is pushed at once, and "is" takes its place in word
    // to be pushed by the check below.
    auto        flush = [&] {
        if (word == "what's" || word == "whats") {
            out.push_back("what");
            word = "is";
        }
        if (!word.empty()) {
            out.push_back(word);
            word.clear();
        }
    };
    for (size_t i = 0; i < s.size(); ++i) {
        const char c           = s[i];
        // A dot or comma belongs to a number only between two digits, so "1,250.50" stays one word
        // while the full stop in "costs $80." just ends it.
        const bool next_digit  = i + 1 < s.size() && digit(s[i + 1]);
        const bool after_digit = !word.empty() && digit(word.back());
        if (letter(c) || digit(c) || (c == '\'' && !word.empty())) {
            word += c;
        } else if ((c == '.' || c == ',') && after_digit && next_digit) {
            word += c;
        } else if (c == '$' || c == '%') {
            flush();
            out.push_back(std::string(1, c));
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '-' || c == '?' || c == '.' || c == ',' ||
                   c == '!' || c == ';' || c == ':') {
            flush();
        } else {
            return std::nullopt;
        }
    }
    flush();
    return out;
}

struct amount {
    exact_number value;
    std::string  text;  // as written, without its thousands commas
};

// Accepts a word that starts with a digit, parses as a plain decimal and is below 1e12; the
// negated comparison would refuse a NaN too. out may be partly changed on a false return, so it
// must not be used then.
bool number_word(const std::string & w, amount & out) {
    double x = 0.0;
    if (w.empty() || !digit(w[0]) || !ch1_plain_decimal_word(w, out.text, x) || !(x < 1e12)) {
        return false;
    }
    out.value = exact_number::literal(out.text, x);
    return true;
}

// Both values are optional because a pattern can match without setting them. answer dereferences
// them unchecked, so its caller tests both first.
struct reading {
    std::optional<amount> cost, percent;
    bool                  vat = false;  // the prompt says "VAT", not "tax"
};

bool one_of(std::string_view alternatives, const std::string & w) {
    while (!alternatives.empty()) {
        const size_t bar = alternatives.find('|');
        if (alternatives.substr(0, bar) == w) {
            return true;
        }
        alternatives = bar == std::string_view::npos ? std::string_view() : alternatives.substr(bar + 1);
    }
    return false;
}

// The pieces are views into words, not copies, so that text must outlive the vector.
std::vector<std::string_view> split(std::string_view words) {
    std::vector<std::string_view> out;
    while (!words.empty()) {
        const size_t space = words.find(' ');
        out.push_back(words.substr(0, space));
        words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
    }
    return out;
}

// The whole of t from i against the pattern from k.
bool match(const tokens & t, size_t i, const std::vector<std::string_view> & p, size_t k, reading & r) {
    if (k == p.size()) {
        return i == t.size();
    }
    // Each item takes its words and hands the rest to a recursive call, so a failure further on
    // comes back here and another choice can be tried. A failed path may leave values in r, but
    // the path that succeeds runs through the whole pattern and sets cost and percent again.
    const std::string_view item = p[k];
    if (item == "#c") {
        // The sign and the word "dollars" may both be missing: "$80", "80 dollars" and "80" read
        // alike.
        size_t j = i < t.size() && t[i] == "$" ? i + 1 : i;
        amount a;
        if (j >= t.size() || !number_word(t[j], a)) {
            return false;
        }
        ++j;
        j += j < t.size() && t[j] == "dollars" ? 1 : 0;
        r.cost = a;
        return match(t, j, p, k + 1, r);
    }
    if (item == "#p") {
        amount a;
        if (i + 1 >= t.size() || !number_word(t[i], a) || (t[i + 1] != "%" && t[i + 1] != "percent")) {
            return false;
        }
        r.percent = a;
        return match(t, i + 2, p, k + 1, r);
    }
    if (item == "*") {
        // one to three plain words naming the item
        for (size_t n = 1; n <= 3 && i + n <= t.size(); ++n) {
            if (!letter(t[i + n - 1][0])) {
                break;
            }
            // Shorter names are tried first. If the rest of the pattern doesn't fit after one
            // word, the name grows by another, until a number, "$" or "%" stops it.
            if (match(t, i + n, p, k + 1, r)) {
                return true;
            }
        }
        return false;
    }
    const bool             optional = item[0] == '?';
    const std::string_view words    = optional ? item.substr(1) : item;
    if (i < t.size() && one_of(words, t[i])) {
        r.vat = r.vat || t[i] == "vat";
        // An optional word that is present is taken first. If the rest then fails, the return
        // below tries again with that word left for the next item.
        if (match(t, i + 1, p, k + 1, r)) {
            return true;
        }
    }
    return optional && match(t, i, p, k + 1, r);
}

struct money {
    std::string  digits;
    const char * label;
};

money shown(const exact_number & v) {
    const std::string digits = ch1_format_cut(64, "%.2f", v.value());
    return { digits, ch1_rounding_label(v, digits) };
}

void set(ch1_result & res, const exact_number & value, std::string explanation, std::string reply) {
    res.exact        = true;
    res.exact_value  = value.value();
    res.explanation  = std::move(explanation);
    res.direct       = true;
    res.direct_reply = std::move(reply);
}

// Needs cost and percent to be set. What the cost means depends on the quantity: a price already
// reduced, a price with tax inside, a full price or pay before tax.
bool answer(money_quantity what, const reading & r, ch1_result & res) {
    const exact_number one     = exact_number::fraction(1, 1);
    const exact_number c       = r.cost->value;
    const exact_number p       = r.percent->value / exact_number::fraction(100, 1);
    // cs and ps point into r's strings, so r must outlive the formatting below.
    const char *       cs      = r.cost->text.c_str();
    const char *       ps      = r.percent->text.c_str();
    const double       percent = r.percent->value.value();
    // A tax rate may be 100 or more, since 1 + p can't reach zero; the other quantities need a
    // rate below 100.
    if (!(percent > 0) || (what != money_quantity::included_tax && !(percent < 100)) || !(c.value() > 0)) {
        return false;  // no discount, or one that leaves nothing to divide by
    }
    switch (what) {
        case money_quantity::original_price: {
            // 80 after 20 percent off is 80 / (1 - 0.2) = 100. Adding 20 percent to 80 would give
            // 96, because the discount was taken from the larger price.
            const exact_number v = c / (one - p);
            const money        m = shown(v);
            set(res, v, ch1_format_cut(256, kOriginalPriceExplanation, m.digits.c_str(), m.label, cs, ps, cs, ps),
                ch1_format_cut(512, kOriginalPriceReply, m.digits.c_str(), m.label, cs, ps, cs, ps));
            return true;
        }
        case money_quantity::discount_given: {
            const exact_number before = c / (one - p);
            const exact_number v      = before - c;
            const money        m = shown(v), b = shown(before);
            set(res, v,
                ch1_format_cut(256, kDiscountGivenExplanation, m.digits.c_str(), m.label, m.digits.c_str(), m.label,
                               b.digits.c_str(), b.label, cs, ps),
                ch1_format_cut(512, kDiscountGivenReply, m.digits.c_str(), m.label, cs, ps, b.digits.c_str(), b.label));
            return true;
        }
        case money_quantity::included_tax: {
            // A price of 120 with 20 percent tax inside is 120 / 1.2 = 100 before tax, so the tax
            // is 20, not 20 percent of 120.
            const exact_number before = c / (one + p);
            const exact_number v      = c - before;
            const money        m = shown(v), b = shown(before);
            const char *       name = r.vat ? "VAT" : "tax";
            set(res, v,
                ch1_format_cut(256, kIncludedTaxExplanation, name, m.digits.c_str(), m.label, cs, ps, name, cs, cs, ps),
                ch1_format_cut(512, kIncludedTaxReply, name, m.digits.c_str(), m.label, name, cs, ps, b.digits.c_str(),
                               b.label));
            return true;
        }
        case money_quantity::saving: {
            // Here the cost is the full price: 25 percent of 80 saves 20 and leaves 60 to pay.
            const exact_number v = c * p;
            const money        m = shown(v), left = shown(c - v);
            set(res, v,
                ch1_format_cut(256, kSavingExplanation, m.digits.c_str(), m.label, m.digits.c_str(), m.label, ps, cs,
                               left.digits.c_str(), left.label),
                ch1_format_cut(512, kSavingReply, m.digits.c_str(), m.label, ps, cs, left.digits.c_str(), left.label));
            return true;
        }
        case money_quantity::take_home: {
            // Pay of 50000 at 30 percent gives 15000 tax and 35000 to take home.
            const exact_number tax = c * p;
            const exact_number v   = c - tax;
            const money        m = shown(v), t = shown(tax);
            set(res, v,
                ch1_format_cut(256, kTakeHomeExplanation, m.digits.c_str(), m.label, cs, ps, t.digits.c_str(), t.label),
                ch1_format_cut(512, kTakeHomeReply, m.digits.c_str(), m.label, ps, cs, t.digits.c_str(), t.label));
            return true;
        }
    }
    return false;
}

} // namespace

bool ch1_answer_money_question(std::string_view lower, ch1_result & res) {
    // a question of a line or two; a longer prompt is more than one of these
    if (lower.size() > 240) {
        return false;
    }
    const std::optional<tokens> t = words_of(lower);
    if (!t || t->empty()) {
        return false;
    }
    for (size_t i = 0; i < ch1_money_phrasing_count; ++i) {
        // A new reading per phrasing keeps values from a failed match out of the next one. The
        // first match with both values decides, even when answer refuses it, so the order of the
        // table matters.
        reading r;
        if (match(*t, 0, split(ch1_money_phrasings[i].words), 0, r) && r.cost && r.percent) {
            return answer(ch1_money_phrasings[i].what, r, res);
        }
    }
    return false;
}
