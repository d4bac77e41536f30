/*
 * Decides whether a printed decimal is exactly a held number and builds the digits and labels that
 * replies show from that decision. The test turns the text into a whole number times a power of
 * ten and compares it in 128-bit integers with the number's fraction or with its double's
 * mantissa, so no floating rounding enters the comparison. The digit and label helpers rest on
 * this test, except the formula label, which looks only at the double. Any overflow counts as not
 * exact, so the cost of a too large value is an extra label.
 */
#include "shown-value.h"

#include "ascii-class.h"
#include "text-format.h"

#include <cmath>
#include <cstdlib>

namespace {

__extension__ typedef __int128 wide;

// On overflow the result is false and x holds a wrapped product, so callers give up at once.
bool scaled(wide & x, wide factor, int times) {
    for (int i = 0; i < times; ++i) {
        if (__builtin_mul_overflow(x, factor, &x)) {
            return false;
        }
    }
    return true;
}

// The text as digits * 10^exponent; false for anything else or too many digits.
bool decimal_of(std::string_view s, wide & digits, int & exponent) {
    size_t i        = 0;
    bool   negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        negative = s[i] == '-';
        ++i;
    }
    digits      = 0;
    exponent    = 0;
    bool any    = false, point = false;
    for (; i < s.size() && (is_digit(s[i]) || (s[i] == '.' && !point)); ++i) {
        if (s[i] == '.') {
            point = true;
            continue;
        }
        any = true;
        if (__builtin_mul_overflow(digits, 10, &digits) || __builtin_add_overflow(digits, s[i] - '0', &digits)) {
            return false;
        }
        // Digits after the point enter the same whole number and lower the exponent: "12.50"
        // becomes 1250 with exponent -2.
        exponent -= point ? 1 : 0;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        int  e     = 0;
        bool minus = false;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
            minus = s[i] == '-';
            ++i;
        }
        for (; i < s.size() && is_digit(s[i]); ++i) {
            e = e * 10 + (s[i] - '0');
            // The cap keeps e from overflowing int and bounds the multiplication loops that later
            // run once per power.
            if (e > 400) {
                return false;
            }
        }
        exponent += minus ? -e : e;
    }
    digits = negative ? -digits : digits;
    // A lone sign or point has no digit and fails, as does text with anything left over, such as a
    // unit.
    return any && i == s.size();
}

// a * 10^k == b * 2^e, in integers: each side scaled by the other's
// negative powers.
bool equal_scaled(wide a, int k, wide b, int e) {
    // Negative powers move to the other side because integers cannot be divided without loss. For
    // "0.5" against the double 0.5, 5 * 10^-1 meets 2^52 * 2^-53: b becomes 10 * 2^52, a becomes 5
    // * 2^53, and the two are equal.
    if (!(k >= 0 ? scaled(a, 10, k) : scaled(b, 10, -k))) {
        return false;
    }
    if (!(e >= 0 ? scaled(b, 2, e) : scaled(a, 2, -e))) {
        return false;
    }
    return a == b;
}

} // namespace

bool ch1_shows_exactly(const exact_number & n, std::string_view shown) {
    wide digits   = 0;
    int  exponent = 0;
    if (!decimal_of(shown, digits, exponent)) {
        return false;
    }
    if (n.is_fraction()) {
        // num * 10^-exponent == digits * den, scaled to whole numbers
        wide num = n.num(), rhs = digits;
        if (!scaled(rhs, static_cast<wide>(n.den()), 1)) {
            return false;
        }
        // For 1/4 shown as "0.25", rhs is 25 * 4 = 100 and num is 1 * 10^2 = 100, so the text is
        // exact.
        return exponent >= 0 ? scaled(rhs, 10, exponent) && rhs == num : scaled(num, 10, -exponent) && num == rhs;
    }
    // With an error bound above zero the double is only near the value, so no text can be shown to
    // equal it.
    if (n.error() != 0.0 || !std::isfinite(n.value())) {
        return false;
    }
    int          e = 0;
    // frexp gives a fraction of magnitude 0.5 up to 1, and 53 more bits make it a whole number,
    // which the cast to an integer keeps in full.
    const double m = std::ldexp(std::frexp(n.value(), &e), 53);
    return equal_scaled(digits, exponent, static_cast<wide>(m), e - 53);
}

std::string ch1_exact_digits(double v) {
    const exact_number held = exact_number::rounded(v, 0.0);
    if (v == std::trunc(v) && std::fabs(v) < 1e30) {
        return ch1_format_cut(64, "%.0f", v);  // every digit of a whole number, no exponent
    }
    // %g drops trailing zeros, so 0.5 already passes as "0.5" at the first precision.
    for (int digits = 10; digits <= 21; ++digits) {
        std::string text = ch1_format_cut(64, "%.*g", digits, v);
        if (ch1_shows_exactly(held, text)) {
            return text;
        }
    }
    return ch1_format_cut(64, "%.17g", v);
}

const char * ch1_rounding_label(const exact_number & n, std::string_view shown) {
    return ch1_shows_exactly(n, shown) ? "" : " (IEEE-754 rounded)";
}

exact_number ch1_exact_of(double v) {
    const std::string text = ch1_format_cut(32, "%.15g", v);
    // The text stands for the number only if it parses back to the same double: 0.1 does, while
    // 1.0/3 needs more than 15 digits and stays a constant.
    if (!std::isfinite(v) || std::strtod(text.c_str(), nullptr) != v) {
        return exact_number::constant(v);
    }
    const bool         negative  = v < 0;
    const exact_number magnitude = exact_number::literal(negative ? text.substr(1) : text, std::fabs(v));
    return negative ? -magnitude : magnitude;
}

const char * ch1_label_for(const exact_number & n, int digits, bool fixed) {
    // The format has to match the one the stage prints with, or the label would judge a different
    // text.
    const std::string shown = fixed ? ch1_format_cut(64, "%.*f", digits, n.value())
                                    : ch1_format_cut(64, "%.*g", digits, n.value());
    return ch1_rounding_label(n, shown);
}

const char * ch1_formula_label(double value) {
    // From 2^53 on, doubles skip whole numbers, so even a whole result gets the label there; NaN
    // gets it too, as it is unequal to itself.
    return value == std::trunc(value) && std::fabs(value) < 0x1p53 ? "" : " (IEEE-754 rounded)";
}

ch1_shown_value ch1_show_value(const exact_number & n) {
    ch1_shown_value out;
    if (exactness_of(n) != exactness::exact) {
        out.digits = ch1_format_cut(64, "%.10g", n.value());
        out.how    = "IEEE-754 rounded";
        return out;
    }
    out.digits = ch1_exact_digits(n.value());
    out.how    = ch1_shows_exactly(n, out.digits) ? "IEEE-754 exact" : "IEEE-754 exact, shown rounded";
    return out;
}

bool ch1_shown_value::exact() const {
    // Compares the wording set by ch1_show_value, so a change to that text must be made here as
    // well.
    return std::string_view(how) == "IEEE-754 exact";
}

bool ch1_round_to_places(const exact_number & n, int places, exact_number & out) {
    if (places < 0 || places > 12 || exactness_of(n) == exactness::unknown) {
        return false;
    }
    const double scale  = std::pow(10.0, places);
    const double scaled = n.value() * scale;
    // Below 2^52 a double still has room for a half, which the tie test needs, and the cast to
    // int64_t fits. The negated comparison also turns NaN away.
    if (!(std::fabs(scaled) < 0x1p52)) {
        return false;
    }
    // how far the double may be from the value, scaled, with the rounding of the scaling itself
    const double doubt = (n.error() + std::fabs(n.value()) * 0x1p-51) * scale + std::fabs(scaled) * 0x1p-51;
    // a tie, or a value so near one that its double could be on the other
    // side: the last place is in doubt (and a true tie has two conventions)
    if (std::fabs(scaled - std::floor(scaled) - 0.5) <= doubt) {
        return false;
    }
    // 2.34567 at 2 places scales to 234.567, well clear of the tie, and becomes 235/100; 0.125
    // scales to 12.5 and was refused above.
    out = exact_number::fraction(static_cast<int64_t>(std::round(scaled)), static_cast<int64_t>(scale));
    return true;
}

std::string ch1_places_label(const exact_number & n, const exact_number & rounded, int places) {
    // Tests the rounded text against the unrounded number: 0.5 at 3 places prints "0.500" and
    // counts as unchanged.
    const bool same = ch1_shows_exactly(n, ch1_format_cut(64, "%.*f", places, rounded.value()));
    return ch1_format_cut(64, " (%s %d decimal place%s)", same ? "exact: it rounds to itself at" : "rounded to", places,
                          places == 1 ? "" : "s");
}

namespace {

// The figure a bold code span starts with ("$1,610.46 / month" is 1610.46)
// shows the value to its decimals.
bool span_shows(std::string_view span, double value) {
    std::string digits;
    size_t      i = span.size() > 0 && span[0] == '$' ? 1 : 0;
    for (; i < span.size() && (is_digit(span[i]) || span[i] == '.' || span[i] == ',' || span[i] == '-'); ++i) {
        if (span[i] != ',') {
            digits += span[i];
        }
    }
    char *       end = nullptr;
    const double x   = std::strtod(digits.c_str(), &end);
    // strtod must use up all the collected characters, so a span like "1-2" is not taken as 1.
    if (digits.empty() || end != digits.c_str() + digits.size()) {
        return false;
    }
    const size_t point    = digits.find('.');
    const int    decimals = point == std::string::npos ? 0 : static_cast<int>(digits.size() - point - 1);
    // Allows half a unit of the last shown place, with a little slack for floating error:
    // "1,610.46" matches values within 0.005.
    return std::fabs(x - value) <= 0.5 * std::pow(10.0, -decimals) * (1 + 1e-9);
}

} // namespace

std::string ch1_label_headline(std::string block, std::string_view label, double value) {
    if (label.empty() || block.empty() || block.find(label) != std::string::npos) {
        return block;
    }
    const size_t line  = block.find('\n');
    const size_t body  = line == std::string::npos ? 0 : line;  // a block of one line has no title line
    size_t       first = std::string::npos, chosen = std::string::npos;
    for (size_t open = block.find("**`", body); open != std::string::npos;
         open        = block.find("**`", open + 3)) {
        const size_t close = block.find("`**", open + 3);
        if (close == std::string::npos) {
            break;
        }
        // Remembers the end of the first span as a fallback while the search goes on for one that
        // shows the value.
        first = first == std::string::npos ? close + 3 : first;
        if (span_shows(std::string_view(block).substr(open + 3, close - open - 3), value)) {
            chosen = close + 3;
            break;
        }
    }
    // The label lands just behind the closing marks, outside the code span. With no complete span
    // it goes to the end of the block.
    const size_t at = chosen != std::string::npos ? chosen : first != std::string::npos ? first : block.size();
    block.insert(at, label);
    return block;
}
