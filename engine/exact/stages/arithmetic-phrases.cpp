#include "hidden-texts.h"
#include "ascii-class.h"
#include "exact-number.h"
#include "math-text.h"
#include "numbers.h"
#include "routing.h"
#include "stages/ch1-stage.h"
#include "shown-value.h"
#include "text-format.h"

#include <cmath>
#include <string>

namespace {

constexpr size_t npos = std::string::npos;

// Where the first of the phrases occurs (tried in order), or npos.
size_t first_found(const std::string & text, std::initializer_list<std::string_view> phrases) {
    for (std::string_view p : phrases) {
        const size_t at = text.find(p);
        if (at != npos) {
            return at;
        }
    }
    return npos;
}

// The value's digits as printf writes them, with the rounding label where
// they are not the value itself.
// decimals < 0: "%.10g", else that many fixed decimals.
std::string shown(const exact_number & value, int decimals) {
    const std::string digits = decimals < 0 ? ch1_format_cut(64, "%.10g", value.value())
                                            : ch1_format_cut(64, "%.*f", decimals, value.value());
    return digits + ch1_rounding_label(value, digits);
}

bool contains(const std::string & text, std::string_view phrase) {
    return text.find(phrase) != npos;
}

// What an item of the stage read: nothing (its wording is not there), its
// wording without readable numbers (the stage ends), or a value. A stand-alone
// phrase (a root, "off", a tip or tax "on") is answered only when it is all the
// arithmetic of the prompt; a term ("% of", "squared") only when the whole
// expression around it comes out the same.
struct phrase_answer {
    enum class kind { none, failed, stand_alone, term };
    kind         k = kind::none;
    exact_number value;
    std::string  explanation;
    size_t       begin = 0, end = 0;  // the phrase in the math text, numbers included
    // false when the value is no value to give (not finite, or not known to
    // be what it shows)
    bool         held = true;
};

phrase_answer failed() {
    phrase_answer a;
    a.k = phrase_answer::kind::failed;
    return a;
}

phrase_answer answer(phrase_answer::kind k, const exact_number & value, std::string explanation, size_t begin,
                     size_t end) {
    phrase_answer a;
    a.k           = k;
    a.held        = exactness_of(value) != exactness::unknown;
    a.value       = value;
    a.explanation = std::move(explanation);
    a.begin       = begin;
    a.end         = end;
    return a;
}

// A number of the math text: as parsed, exactly where its digits allow, and
// where its text lies.
struct read_number {
    double       parsed = 0.0;
    exact_number value;
    size_t       begin = 0, end = 0;
};

bool number_from(const std::string & m, size_t start, read_number & n) {
    if (!number_after(m, start, n.parsed, n.begin, n.end)) {
        return false;
    }
    std::string_view digits(m.data() + n.begin, n.end - n.begin);
    const bool       negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        digits.remove_prefix(1);
    }
    const exact_number magnitude = exact_number::literal(digits, negative ? -n.parsed : n.parsed);
    n.value                      = negative ? -magnitude : magnitude;
    return true;
}

// Where the number written right before the percent phrase at p starts: the
// percentage is that number, not the first number of the prompt
// ("2 at 25% off 40" takes 25 % off, not 2 %), with its leading dot (".5%")
// and its exponent ("1e300%"). npos when none stands there.
size_t percent_number_start(const std::string & text, size_t p) {
    auto digit_or_dot = [&](size_t j) { return is_digit(text[j]) || text[j] == '.'; };
    size_t i = p;
    while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) {
        --i;
    }
    const size_t end = i;
    while (i > 0 && digit_or_dot(i - 1)) {
        --i;
    }
    // an exponent: step over "e", "e+" or "e-" to the mantissa before it
    size_t e = i;
    if (e > 1 && (text[e - 1] == '+' || text[e - 1] == '-') && text[e - 2] == 'e') {
        e -= 2;
    } else if (e > 0 && text[e - 1] == 'e') {
        e -= 1;
    }
    if (e < i && i < end && e > 0 && digit_or_dot(e - 1)) {
        i = e;
        while (i > 0 && digit_or_dot(i - 1)) {
            --i;
        }
    }
    if (i == end) {
        return npos;
    }
    size_t first_digit = i;
    while (first_digit < end && !is_digit(text[first_digit])) {
        ++first_digit;
    }
    if (first_digit == end) {
        return npos;
    }
    return first_digit > 0 && text[first_digit - 1] == '.' ? first_digit - 1 : first_digit;
}

// The percentage before p, read from d; false unless it lies close before p.
bool read_percentage(const std::string & text, size_t p, read_number & pct) {
    const size_t d = percent_number_start(text, p);
    return d != npos && d < p && p - d <= 12 && number_from(text, d, pct);
}

phrase_answer root(const std::string & m) {
    const std::string cube_a = ch1_hidden_text(CH1_HIDDEN_CUBE_ROOT_A);
    const std::string cube_b = ch1_hidden_text(CH1_HIDDEN_CUBE_ROOT_B);
    read_number       x;
    size_t            p = first_found(m, { cube_a, cube_b, "3rd root of", "third root of" });
    if (p != npos) {
        if (!number_from(m, p + 11, x)) {
            return failed();
        }
        const exact_number r = exact_apply(exact_function::cbrt, x.value);
        const double       v = r.value();
        return answer(phrase_answer::kind::stand_alone, r,
                      ch1_format_cut(256, "cbrt(%.10g) = %s (verified: %.6f^3 = %.6f)", x.parsed,
                                     shown(r, 10).c_str(), v, v * v * v),
                      p, x.end);
    }
    p = first_found(m, { "square root of", "sqrt of" });
    if (p != npos) {
        if (!number_from(m, p + 7, x) || !(x.parsed >= 0.0)) {
            return failed();
        }
        const exact_number r = exact_apply(exact_function::sqrt, x.value);
        const double       v = r.value();
        return answer(phrase_answer::kind::stand_alone, r,
                      ch1_format_cut(256, "sqrt(%.10g) = %s (verified: %.6f^2 = %.6f)", x.parsed,
                                     shown(r, 10).c_str(), v, v * v),
                      p, x.end);
    }
    p = first_found(m, { "fourth root of", "4th root of" });
    if (p != npos) {
        if (!number_from(m, p + 11, x) || !(x.parsed >= 0.0)) {
            return failed();
        }
        // exact for a whole fourth power (81 -> 3), else the C library's pow
        exact_number r = exact_apply(exact_function::sqrt, exact_apply(exact_function::sqrt, x.value));
        if (exactness_of(r) != exactness::exact) {
            r = exact_pow(x.value, exact_number::fraction(1, 4));
        }
        return answer(phrase_answer::kind::stand_alone, r,
                      ch1_format_cut(256, "pow(%.10g, 1/4) = %s", x.parsed, shown(r, 10).c_str()), p, x.end);
    }
    return {};
}

// The price of "N% off PRICE": a number right after "off" (blanks and a
// dollar sign between), so "10% off and 8% tax" does not take the 8 of
// another phrase as the price.
bool price_right_after(const std::string & text, size_t start, read_number & price) {
    size_t i = start;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '$')) {
        ++i;
    }
    return i < text.size() && (is_digit(text[i]) || text[i] == '.') && number_from(text, i, price);
}

phrase_answer percent_off(const std::string & m) {
    if (contains(m, "why") || contains(m, "explain")) {
        return {};
    }
    const size_t p = first_found(m, { "% off", "percent off" });
    if (p == npos) {
        return {};
    }
    const size_t f = m.find("off", p);
    read_number  pct, price;
    if (f == npos || !read_percentage(m, p, pct) || !price_right_after(m, f + 3, price)) {
        return failed();
    }
    const exact_number value = (exact_number::fraction(1, 1) - pct.value / exact_number::fraction(100, 1)) * price.value;
    return answer(phrase_answer::kind::stand_alone, value,
                  ch1_format_cut(256, "%.10g%% off %.10g = %s", pct.parsed, price.parsed, shown(value, -1).c_str()),
                  pct.begin, price.end);
}

phrase_answer percent_of(const std::string & m) {
    const size_t p = first_found(m, { "% of", "percent of", "% tip on", "percent tip on", "% tax on", "percent tax on" });
    if (p == npos) {
        return {};
    }
    size_t       base_start = p + 4;
    const size_t on         = m.find("on", p);
    const size_t of         = m.find("of", p);
    if (on != npos && on < p + 16) {
        base_start = on + 2;
    } else if (of != npos && of < p + 12) {
        base_start = of + 2;
    }
    read_number pct, base;
    if (!read_percentage(m, p, pct) || !number_from(m, base_start, base)) {
        return failed();
    }
    // A tip or tax "on" a sum stands alone; "X% of Y" is a product in any sum.
    const bool         share = m.compare(p, 4, "% of") == 0 || m.compare(p, 10, "percent of") == 0;
    const exact_number value = pct.value / exact_number::fraction(100, 1) * base.value;
    return answer(share ? phrase_answer::kind::term : phrase_answer::kind::stand_alone, value,
                  ch1_format_cut(256, "%.10g%% of %.10g = %s", pct.parsed, base.parsed, shown(value, -1).c_str()),
                  pct.begin,
                  base.end);
}

phrase_answer power(const std::string & m) {
    int exponent = 0;
    if (contains(m, " squared")) {
        exponent = 2;
    } else if (contains(m, " cubed") && !contains(m, ch1_hidden_text(CH1_HIDDEN_CUBED_NOT_POWER))) {
        exponent = 3;
    } else {
        return {};
    }
    read_number x;
    if (!number_from(m, 0, x)) {
        return failed();
    }
    const exact_number value = exact_pow(x.value, exact_number::fraction(exponent, 1));
    return answer(phrase_answer::kind::term, value,
                  ch1_format_cut(256, "(%.10g)^%d = %s", x.parsed, exponent, shown(value, -1).c_str()), x.begin,
                  x.end);
}

ch1_stage_outcome give(const phrase_answer & a, const exact_number & value, ch1_result & res) {
    res.exact       = true;
    res.exact_value = value.value();
    res.explanation = a.explanation;
    return CH1_STAGE_ANSWERED;
}

// A stand-alone phrase answers when nothing but words stands around it and
// its value is one to give; else the prompt gets no exact value from any stage.
ch1_stage_outcome stand_alone(ch1_stage_input & in, const phrase_answer & a, ch1_result & res) {
    const std::string & m      = in.math_text;
    const std::string   marked = m.substr(0, a.begin) + ' ' + ch1_phrase_marker + ' ' + m.substr(a.end);
    if (a.held &&
        ch1_read_whole_arithmetic(ch1_build_expression_text(marked)).kind == whole_arithmetic::reading::phrase_only) {
        return give(a, a.value, res);
    }
    in.arithmetic_unread = true;
    return CH1_STAGE_PASS;
}

// A term answers with its own explanation when it is the whole expression's
// value (and gives the whole expression's double), else the whole expression
// answers.
ch1_stage_outcome term(ch1_stage_input & in, const phrase_answer & a, ch1_result & res) {
    const whole_arithmetic & w = ch1_whole_arithmetic(in);
    if (w.kind == whole_arithmetic::reading::not_asked) {
        return CH1_STAGE_PASS;  // no value of the expression; a solver may read the words
    }
    if (w.kind != whole_arithmetic::reading::certain) {
        in.arithmetic_unread = true;
        return CH1_STAGE_PASS;
    }
    return same_value(a.value, w.value) ? give(a, w.value, res) : ch1_answer_whole(w, res);
}

} // namespace

// Roots, percent off, percent of (tip, tax), squared and cubed. Only the first
// item whose wording occurs runs; when it cannot read its numbers the stage
// ends without a value. A value is given only where the phrase accounts for
// all the arithmetic of the prompt, or the whole expression it stands in reads
// with certainty (then that answers). Builds in.math_text and
// in.expression_text first, for the stages after it.
ch1_stage_outcome ch1_stage_arithmetic_phrases(ch1_stage_input & in, ch1_result & res) {
    in.math_text          = ch1_build_math_text(in.variants.lower);
    in.expression_text    = ch1_build_expression_text(in.math_text);
    // A negated or dismissed request ("don't calculate 2+2", "do not tell me
    // what 3*3 is") asks for no value: no stage of the arithmetic family
    // gives one.
    ch1_result negations;
    ch1_scan_negations(in.variants, negations);
    if (negations.negation) {
        in.arithmetic_unread = true;
        return CH1_STAGE_PASS;
    }
    const std::string & m = in.math_text;
    phrase_answer       a = root(m);
    for (auto item : { percent_off, percent_of, power }) {
        if (a.k != phrase_answer::kind::none) {
            break;
        }
        a = item(m);
    }
    switch (a.k) {
        case phrase_answer::kind::stand_alone: return stand_alone(in, a, res);
        case phrase_answer::kind::term: return term(in, a, res);
        default: return CH1_STAGE_PASS;
    }
}
