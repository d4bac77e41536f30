/*
 * Generates arithmetic questions by random recursive descent, building each one's text and exact
 * value side by side. The lower half of the recursion is fraction arithmetic that checks every
 * 128-bit step and passes a missing value, with its reason, up through each operator. The upper
 * half draws operands, wraps those that bind too loosely for their place in parentheses, and joins
 * them. All draws come from one generator, so adding, removing or reordering a draw changes every
 * later question of a seed.
 */
#include "arithmetic-questions.h"

#include <string>
#include <utility>

namespace {

wide_int magnitude(wide_int v) {
    return v < 0 ? -v : v;
}

// Euclid's algorithm on magnitudes. A zero numerator yields the denominator itself, so 0/5 reduces
// to 0/1.
wide_int gcd(wide_int a, wide_int b) {
    a = magnitude(a);
    b = magnitude(b);
    while (b != 0) {
        a = std::exchange(b, a % b);
    }
    return a;
}

// Numerator and denominator keep their defaults of 0 and 1, so only the valid flag tells this from
// a real zero.
exact_fraction undefined() {
    exact_fraction f;
    f.valid = false;
    return f;
}

exact_fraction too_large() {
    exact_fraction f = undefined();
    f.too_large      = true;
    return f;
}

// Whichever of the two operands has no value, with its reason.
exact_fraction without_value(const exact_fraction & a, const exact_fraction & b) {
    // When both operands lack a value, the left one's reason wins.
    return a.valid ? b : a;
}

// Keeps the invariant the operators and is_integer() rely on: lowest terms with a positive
// denominator. For example 6/-8 becomes -6/8, the divisor is 2, and the result is -3/4.
exact_fraction reduced(wide_int num, wide_int den) {
    if (den == 0) {
        return undefined();
    }
    if (den < 0) {
        num = -num;
        den = -den;
    }
    const wide_int g = gcd(num, den);
    exact_fraction f;
    f.num = g > 1 ? num / g : num;
    f.den = g > 1 ? den / g : den;
    return f;
}

// True when the product fits; out is meaningful only then, so callers stop at the first false.
bool mul(wide_int a, wide_int b, wide_int & out) {
    return !__builtin_mul_overflow(a, b, &out);
}

bool add(wide_int a, wide_int b, wide_int & out) {
    return !__builtin_add_overflow(a, b, &out);
}

// The text of a number a person writes, with the value it has.
struct written_number {
    std::string    text;
    exact_fraction value;
};

// Inserts a single comma, which suits values up to 999,999: 1250 becomes "1,250".
written_number integer(long long n, bool thousands_comma) {
    std::string text = std::to_string(n);
    if (thousands_comma && n >= 1000) {
        text.insert(text.size() - 3, ",");
    }
    return { text, exact_fraction::of(n) };
}

// whole.fraction with the given number of places; a leading dot when whole is 0.
written_number decimal(long long whole, long long fraction, int places, bool leading_dot) {
    // The fraction is padded with zeros to its places, so it must not have more digits than that.
    // With 3, 7 and 2 places the text is "3.07" and the value 307/100.
    long long scale = 1;
    for (int i = 0; i < places; ++i) {
        scale *= 10;
    }
    std::string digits = std::to_string(fraction);
    digits.insert(0, static_cast<size_t>(places) - digits.size(), '0');
    const std::string text = (whole == 0 && leading_dot ? "" : std::to_string(whole)) + "." + digits;
    return { text, exact_fraction::of(whole * scale + fraction, scale) };
}

} // namespace

exact_fraction exact_fraction::of(long long n, long long d) {
    return reduced(n, d);
}

// Does not look at valid: a fraction without a value gives 0 here, so check the flag first.
long double exact_fraction::approx() const {
    return static_cast<long double>(num) / static_cast<long double>(den);
}

exact_fraction operator+(const exact_fraction & a, const exact_fraction & b) {
    if (!a.valid || !b.valid) {
        return without_value(a, b);
    }
    wide_int x = 0, y = 0, n = 0, d = 0;
    // The limits apply to the products before reduction, so a sum can be too large even if its
    // lowest terms would fit. 1/4 + 1/6 goes through 10/24 to 5/12.
    if (!mul(a.num, b.den, x) || !mul(b.num, a.den, y) || !add(x, y, n) || !mul(a.den, b.den, d)) {
        return too_large();
    }
    return reduced(n, d);
}

exact_fraction operator-(const exact_fraction & a, const exact_fraction & b) {
    exact_fraction negated = b;
    negated.num            = -b.num;
    return a + negated;
}

exact_fraction operator*(const exact_fraction & a, const exact_fraction & b) {
    if (!a.valid || !b.valid) {
        return without_value(a, b);
    }
    wide_int n = 0, d = 0;
    if (!mul(a.num, b.num, n) || !mul(a.den, b.den, d)) {
        return too_large();
    }
    return reduced(n, d);
}

exact_fraction operator/(const exact_fraction & a, const exact_fraction & b) {
    // This test must precede the zero test: a too-large operand carries numerator 0 and would
    // otherwise be reported as a division by zero.
    if (!a.valid || !b.valid) {
        return without_value(a, b);
    }
    if (b.num == 0) {
        return undefined();
    }
    exact_fraction inverse;
    inverse.num = b.den;
    inverse.den = b.num;
    if (inverse.den < 0) {
        inverse.num = -inverse.num;
        inverse.den = -inverse.den;
    }
    return a * inverse;
}

// The list must not be empty, since pick() takes a remainder by its size. Repeating a word raises
// its odds.
const char * arithmetic_question_writer::one_of(std::initializer_list<const char *> words) {
    return words.begin()[pick(static_cast<uint32_t>(words.size()))];
}

arithmetic_question_writer::piece arithmetic_question_writer::number() {
    written_number n;
    // The case counts are weights out of 12, favouring small whole numbers. Only the last case can
    // give 0, which is how a literal zero divisor comes up.
    switch (pick(12)) {
        case 0: case 1: case 2: case 3: n = integer(1 + pick(12), false); break;
        case 4: case 5: n = integer(13 + pick(188), false); break;
        case 6: n = integer(200 + pick(4800), pick(2) == 0); break;
        case 7: case 8: n = decimal(pick(30), 1 + pick(9), 1, false); break;
        case 9: n = decimal(pick(3), 1 + pick(99), 2, false); break;
        case 10: n = decimal(0, 1 + pick(9), 1, true); break;
        default: n = integer(pick(3) == 0 ? 0 : 1 + pick(9), false); break;
    }
    return { n.text, n.value, binding::atom };
}

arithmetic_question_writer::piece arithmetic_question_writer::parenthesised(const piece & p) {
    return { "(" + p.text + ")", p.value, binding::atom };
}

// Relies on the declaration order of binding, loosest first.
arithmetic_question_writer::piece arithmetic_question_writer::at_least(const piece & p, binding level) {
    return p.level >= level ? p : parenthesised(p);
}

// Each level passes a smaller depth down, and depth 0 yields a plain number, which ends the
// recursion.
arithmetic_question_writer::piece arithmetic_question_writer::expression(int depth) {
    if (depth <= 0) {
        return number();
    }
    switch (pick(9)) {
        case 0: case 1: return sum(depth);
        case 2: case 3: return product(depth);
        case 4: case 5: return of_phrase(depth);
        case 6: return power(depth);
        case 7: return parenthesised(sum(depth));
        default: return number();
    }
}

arithmetic_question_writer::piece arithmetic_question_writer::sum(int depth) {
    const piece a     = expression(depth - 1);
    // The left operand may be a bare sum because reading runs left to right; the right one may
    // not. 10 - (4 - 1) is 7, but without the parentheses it would read as 3.
    const piece b     = at_least(expression(depth - 1), binding::product);
    const bool  minus = pick(2) == 0;
    const char * op   = minus ? one_of({ " minus ", " - ", " \xE2\x88\x92 ", "-" }) : one_of({ " plus ", " + ", "+" });
    return { a.text + op + b.text, minus ? a.value - b.value : a.value + b.value, binding::sum };
}

arithmetic_question_writer::piece arithmetic_question_writer::product(int depth) {
    const piece a      = at_least(expression(depth - 1), binding::product);
    const bool  divide = pick(3) == 0;
    // Behind a division only a power or a single operand stands unbracketed;
    // behind a product an of-phrase may too (2 times 15% of 80).
    const piece b  = at_least(expression(depth - 1), divide ? binding::power : binding::of_phrase);
    const char * op = nullptr;
    if (divide) {
        op = one_of({ " divided by ", " / ", "/", " \xC3\xB7 " });
    } else {
        // An "x" stands for times only between a number (or ")") and a digit or "(".
        const bool x_reads = b.text[0] == '(' || (b.text[0] >= '0' && b.text[0] <= '9');
        // An of-phrase such as "half of 6" or a number such as ".5" fails this test and gets the
        // list without "x".
        op = x_reads ? one_of({ " times ", " * ", "*", " x ", " \xC3\x97 ", " multiplied by " })
                     : one_of({ " times ", " * ", " \xC3\x97 ", " multiplied by " });
    }
    return { a.text + op + b.text, divide ? a.value / b.value : a.value * b.value, binding::product };
}

arithmetic_question_writer::piece arithmetic_question_writer::of_phrase(int depth) {
    piece of = expression(depth - 1);
    // A product after "of" is bracketed too, giving "half of (6 / 2)".
    if (of.level < binding::of_phrase) {
        of = parenthesised(of);
    }
    std::string    head;
    exact_fraction share;
    switch (pick(4)) {
        case 0: case 1: {
            const long long whole = 1 + pick(100);
            const piece     rate  = pick(4) == 0 ? number() : piece{ std::to_string(whole), exact_fraction::of(whole), binding::atom };
            head  = rate.text + one_of({ "% of ", " percent of ", "% of " });
            // 15% becomes 3/20, which times 80 gives 12.
            share = rate.value / exact_fraction::of(100);
            break;
        }
        case 2: {
            const long long n = 1 + pick(5), d = 2 + pick(9);
            // The text keeps the fraction as drawn, such as "2/4", while the value is reduced to
            // 1/2.
            head  = std::to_string(n) + "/" + std::to_string(d) + " of ";
            share = exact_fraction::of(n, d);
            break;
        }
        default:
            head  = "half of ";
            share = exact_fraction::of(1, 2);
            break;
    }
    return { head + of.text, share * of.value, binding::of_phrase };
}

arithmetic_question_writer::piece arithmetic_question_writer::power(int depth) {
    // The base is always a number or bracketed, because the exponent applies only to what stands
    // right before it: "3 + 4 squared" would square just the 4.
    const piece base = pick(2) == 0 ? number() : parenthesised(expression(depth - 1));
    int         n    = 2;
    std::string word;
    switch (pick(6)) {
        case 0: case 1: word = " squared"; break;
        case 2: word = " cubed"; n = 3; break;
        case 3: word = "\xC2\xB2"; break;
        case 4: n = static_cast<int>(pick(4)); word = " to the power of " + std::to_string(n); break;
        default: n = 1 + static_cast<int>(pick(3)); word = (pick(2) == 0 ? "^" : " ^ ") + std::to_string(n); break;
    }
    // Exponent 0 skips the loop and leaves 1, also for base 0.
    exact_fraction value = exact_fraction::of(1);
    for (int i = 0; i < n; ++i) {
        value = value * base.value;
    }
    return { base.text + word, value, binding::power };
}

// The value may be invalid, for instance after a division by zero, so callers must check valid
// before using it.
arithmetic_question arithmetic_question_writer::next() {
    piece top;
    switch (pick(4)) {
        case 0: top = sum(1 + static_cast<int>(pick(3))); break;
        case 1: top = product(1 + static_cast<int>(pick(3))); break;
        case 2: top = of_phrase(1 + static_cast<int>(pick(3))); break;
        default: top = power(1 + static_cast<int>(pick(2))); break;
    }
    const char * opening = one_of({ "What is ", "what is ", "Calculate ", "How much is ", "What's ", "", "Compute " });
    const char * closing = one_of({ "?", "", "?", "." });
    return { opening + top.text + closing, top.value };
}
