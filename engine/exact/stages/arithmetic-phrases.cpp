#include "hidden-texts.h"
#include "ascii-class.h"
#include "math-text.h"
#include "numbers.h"
#include "stages/ch1-stage.h"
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

bool contains(const std::string & text, std::string_view phrase) {
    return text.find(phrase) != npos;
}

void answer(ch1_result & res, double value, std::string explanation) {
    res.exact       = true;
    res.exact_value = value;
    res.explanation = std::move(explanation);
}

// Where the number written right before the percent phrase at p starts: the
// percentage is that number, not the first number of the prompt
// ("2 at 25% off 40" takes 25 % off, not 2 %). npos when none stands there.
size_t percent_number_start(const std::string & text, size_t p) {
    size_t i = p;
    while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) {
        --i;
    }
    const size_t end = i;
    while (i > 0 && (is_digit(text[i - 1]) || text[i - 1] == '.')) {
        --i;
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
bool read_percentage(const std::string & text, size_t p, double & pct) {
    const size_t d = percent_number_start(text, p);
    return d != npos && d < p && p - d <= 12 && number_after(text, d, pct);
}

bool root(const std::string & m, ch1_result & res) {
    const std::string cube_a = ch1_hidden_text(CH1_HIDDEN_CUBE_ROOT_A);
    const std::string cube_b = ch1_hidden_text(CH1_HIDDEN_CUBE_ROOT_B);
    double            x      = 0.0;
    size_t            p      = first_found(m, { cube_a, cube_b, "3rd root of", "third root of" });
    if (p != npos) {
        if (number_after(m, p + 11, x)) {
            const double r = std::cbrt(x);
            answer(res, r, ch1_format_cut(256, "cbrt(%.10g) = %.10f (verified: %.6f^3 = %.6f)", x, r, r, r * r * r));
        }
        return true;
    }
    p = first_found(m, { "square root of", "sqrt of" });
    if (p != npos) {
        if (number_after(m, p + 7, x) && x >= 0.0) {
            const double r = std::sqrt(x);
            answer(res, r, ch1_format_cut(256, "sqrt(%.10g) = %.10f (verified: %.6f^2 = %.6f)", x, r, r, r * r));
        }
        return true;
    }
    p = first_found(m, { "fourth root of", "4th root of" });
    if (p != npos) {
        if (number_after(m, p + 11, x) && x >= 0.0) {
            const double r = std::pow(x, 0.25);
            answer(res, r, ch1_format_cut(256, "pow(%.10g, 1/4) = %.10f", x, r));
        }
        return true;
    }
    return false;
}

// The price of "N% off PRICE": a number right after "off" (blanks and a
// dollar sign between), so "10% off and 8% tax" does not take the 8 of
// another phrase as the price.
bool price_right_after(const std::string & text, size_t start, double & price) {
    size_t i = start;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '$')) {
        ++i;
    }
    return i < text.size() && (is_digit(text[i]) || text[i] == '.') && number_after(text, i, price);
}

bool percent_off(const std::string & m, ch1_result & res) {
    if (contains(m, "why") || contains(m, "explain")) {
        return false;
    }
    const size_t p = first_found(m, { "% off", "percent off" });
    if (p == npos) {
        return false;
    }
    const size_t f = m.find("off", p);
    double       pct = 0.0, price = 0.0;
    if (f != npos && read_percentage(m, p, pct) && price_right_after(m, f + 3, price)) {
        const double value = (1.0 - pct / 100.0) * price;
        answer(res, value, ch1_format_cut(256, "%.10g%% off %.10g = %.10g", pct, price, value));
    }
    return true;
}

bool percent_of(const std::string & m, ch1_result & res) {
    const size_t p = first_found(m, { "% of", "percent of", "% tip on", "percent tip on", "% tax on", "percent tax on" });
    if (p == npos) {
        return false;
    }
    size_t       base_start = p + 4;
    const size_t on         = m.find("on", p);
    const size_t of         = m.find("of", p);
    if (on != npos && on < p + 16) {
        base_start = on + 2;
    } else if (of != npos && of < p + 12) {
        base_start = of + 2;
    }
    double pct = 0.0, base = 0.0;
    if (read_percentage(m, p, pct) && number_after(m, base_start, base)) {
        const double value = pct / 100.0 * base;
        answer(res, value, ch1_format_cut(256, "%.10g%% of %.10g = %.10g", pct, base, value));
    }
    return true;
}

void power(const std::string & m, ch1_result & res) {
    double x = 0.0;
    if (contains(m, " squared")) {
        if (number_after(m, 0, x)) {
            answer(res, x * x, ch1_format_cut(256, "(%.10g)^2 = %.10g", x, x * x));
        }
    } else if (contains(m, " cubed") && !contains(m, ch1_hidden_text(CH1_HIDDEN_CUBED_NOT_POWER))) {
        if (number_after(m, 0, x)) {
            answer(res, x * x * x, ch1_format_cut(256, "(%.10g)^3 = %.10g", x, x * x * x));
        }
    }
}

} // namespace

// Roots, percent off, percent of (tip, tax), squared and cubed. Only the first
// item whose wording occurs runs; when it cannot read its numbers the stage
// ends without a value. Builds in.math_text first for the stages after it.
ch1_stage_outcome ch1_stage_arithmetic_phrases(ch1_stage_input & in, ch1_result & res) {
    in.math_text         = ch1_build_math_text(in.variants.lower);
    const std::string & m = in.math_text;
    if (!root(m, res) && !percent_off(m, res) && !percent_of(m, res)) {
        power(m, res);
    }
    return res.exact ? CH1_STAGE_ANSWERED : CH1_STAGE_PASS;
}
