/*
 * Carries a number as a reduced int64 fraction while that fits, and otherwise as a double with a
 * bound on its absolute error. The operators try overflow-checked integer work first, then fall
 * back to approx_sum, approx_product or approx_quotient, which add the operands' propagated errors
 * to the operation's own rounding. Functions follow the same pattern: a perfect root or a whole
 * logarithm stays a fraction, other results pass through library_result. An infinite error means
 * that no bound is known, and later operations carry it along. At the end exactness_of turns value
 * and bound into exact, rounded or unknown.
 */
#include "exact-number.h"
#include "ascii-class.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace {

constexpr double  k_unbounded = std::numeric_limits<double>::infinity();
// This and k_max_held are both 2^53: the double is compared with values, the integer with
// numerators and denominators.
constexpr double  k_two_53    = 9007199254740992.0;
constexpr int64_t k_max_held  = int64_t{ 1 } << 53;
// Decimals with more significant digits than this are beyond what a double
// tells apart; they are taken as rounded (the math text writes pi with 16).
constexpr int k_max_exact_digits = 15;

// The distance from |x| to the next double away from zero.
double ulp(double x) {
    // At a power of two the gap above is twice the gap below, so going away from zero picks the
    // larger one. For 1.0 the result is 2^-52.
    const double a = std::fabs(x);
    return std::nextafter(a, k_unbounded) - a;
}

// Error bounds are sums and products of doubles themselves; a small margin
// keeps them on the safe side of their own rounding.
double widened(double bound) {
    // Zero must stay zero because it marks an exact value. The added denorm_min still raises a
    // bound so tiny that the factor would round away.
    return bound == 0.0 ? 0.0 : bound * (1.0 + 0x1p-48) + std::numeric_limits<double>::denorm_min();
}

// Dividing by such a number only shifts the exponent. Clearing the lowest set bit leaves nothing:
// 8 & 7 is 0, while 12 & 11 is 8.
bool is_power_of_two(int64_t n) {
    return n > 0 && (n & (n - 1)) == 0;
}

// On overflow this returns false and out holds the wrapped product, which callers must not use.
bool mul_checked(int64_t a, int64_t b, int64_t & out) {
    return !__builtin_mul_overflow(a, b, &out);
}

bool add_checked(int64_t a, int64_t b, int64_t & out) {
    return !__builtin_add_overflow(a, b, &out);
}

// The whole root of n when n is a perfect square (cube), else -1.
int64_t exact_square_root(int64_t n) {
    if (n < 0) {
        return -1;
    }
    // Above 2^53 the conversion to double rounds n, so this root is a first guess that the loops
    // move to the whole root below. They compare r with n / r because r * r could overflow. For
    // 150 r stays 12, and 144 != 150 gives -1.
    int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
    while (r > 0 && r > n / r) {
        --r;
    }
    while ((r + 1) <= n / (r + 1)) {
        ++r;
    }
    return r * r == n ? r : -1;
}

// Success is reported apart from the root, since -1 is itself a valid cube root.
bool exact_cube_root(int64_t n, int64_t & root) {
    const bool    negative = n < 0;
    const int64_t m        = negative ? -n : n;
    if (m < 0) {
        return false;  // INT64_MIN
    }
    // cbrt may land beside the true root, so its neighbours are tried as well. For -27, m is 27,
    // the candidates are 2, 3 and 4, and 3 is returned as -3.
    int64_t r = static_cast<int64_t>(std::llround(std::cbrt(static_cast<double>(m))));
    for (int64_t c = r > 0 ? r - 1 : 0; c <= r + 1; ++c) {
        int64_t sq = 0, cube = 0;
        if (mul_checked(c, c, sq) && mul_checked(sq, c, cube) && cube == m) {
            root = negative ? -c : c;
            return true;
        }
    }
    return false;
}

// The exponent k when n == base^k for k >= 0, else -1.
int whole_log(int64_t n, int64_t base) {
    int k = 0;
    // 1000 in base 10 goes through 100 and 10 to 1, giving 3; 50 stops at 5, giving -1. Zero and
    // negative n skip the loop and also give -1.
    while (n > 1 && n % base == 0) {
        n /= base;
        ++k;
    }
    return n == 1 ? k : -1;
}

// The rounded form of a value: what every operation past the fractions works on.
struct approx {
    double value;
    // Absolute bound on the distance between value and the true number.
    double error;
};

// A fraction brings the rounding error of its own double, so 1/3 enters with half a unit in the
// last place, not with 0.
approx approx_of(const exact_number & n) {
    return { n.value(), n.error() };
}

// A bound that came out infinite or NaN, for instance from 0 times infinity, becomes unbounded
// here, so callers need not test for it.
exact_number from_approx(double value, double error) {
    if (!std::isfinite(value)) {
        return exact_number::rounded(value, k_unbounded);
    }
    return exact_number::rounded(value, std::isfinite(error) ? widened(error) : k_unbounded);
}

// The rounding error of a + b, exactly (Knuth's two-sum).
double sum_rounding(double a, double b, double s) {
    // bb is the part of b that reached s. With a = 1 and b = 2^-60, s is 1, bb is 0 and the result
    // is 2^-60, the part that was lost. The order of operations matters: algebraic simplification
    // would reduce the expression to 0.
    const double bb = s - a;
    return (a - (s - bb)) + (b - bb);
}

exact_number approx_sum(const exact_number & a, const exact_number & b) {
    const approx x = approx_of(a), y = approx_of(b);
    const double s = x.value + y.value;
    if (!std::isfinite(s)) {
        return from_approx(s, k_unbounded);
    }
    return from_approx(s, x.error + y.error + std::fabs(sum_rounding(x.value, y.value, s)));
}

exact_number approx_product(const exact_number & a, const exact_number & b) {
    const approx x = approx_of(a), y = approx_of(b);
    const double p = x.value * y.value;
    if (!std::isfinite(p)) {
        return from_approx(p, k_unbounded);
    }
    // fma rounds once, so it yields the part of the product that p lost.
    const double rounding = std::fabs(std::fma(x.value, y.value, -p));
    // (x + dx)(y + dy) differs from xy by x dy + y dx + dx dy; the three terms are bounded
    // separately.
    return from_approx(p, std::fabs(x.value) * y.error + std::fabs(y.value) * x.error + x.error * y.error + rounding);
}

exact_number approx_quotient(const exact_number & a, const exact_number & b) {
    const approx x = approx_of(a), y = approx_of(b);
    const double q = x.value / y.value;
    // When y's error reaches |y|, the divisor may be zero and the quotient has no bound. The
    // negated comparison also catches NaN and y = 0.
    if (!std::isfinite(q) || !(y.error < std::fabs(y.value))) {
        return from_approx(q, k_unbounded);
    }
    // x - q*y is exact, so the division's own rounding is that over y.
    const double rounding    = std::fabs(std::fma(-q, y.value, x.value) / y.value) + ulp(q) * 0x1p-52;
    // The worst case divides by the smallest possible divisor. For 6 +- 0.1 over 2 +- 0.5, q is 3
    // and the bound is (0.1 + 1.5) / 1.5, about 1.07, which matches 6.1 / 1.5 = 4.07.
    const double propagated  = (x.error + std::fabs(q) * y.error) / (std::fabs(y.value) - y.error);
    return from_approx(q, propagated + rounding);
}

// A function result that the C library rounds to within ulps units in the last
// place, from an argument known to within propagated in the result.
exact_number library_result(double r, double propagated, double ulps) {
    if (!std::isfinite(r) || !std::isfinite(propagated)) {
        return from_approx(r, k_unbounded);
    }
    // Callers allow 0.5 for sqrt, 1 for cbrt, pow, exp and the logarithms, and 2 for the
    // trigonometric functions.
    return from_approx(r, propagated + ulps * ulp(r));
}

} // namespace

exact_number exact_number::fraction(int64_t num, int64_t den) {
    // The lowest int64 has no positive counterpart, so it could not pass the sign flip below or a
    // later negation; such a value is kept as a double.
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    if (den == 0 || num == lowest || den == lowest) {
        // no fraction to keep (the callers never divide by zero)
        const double v = static_cast<double>(num) / static_cast<double>(den);
        return rounded(v, std::isfinite(v) ? ulp(v) : k_unbounded);
    }
    // The sign lives in the numerator. is_power_of_two and the comparison in same_value rely on a
    // positive denominator.
    if (den < 0) {
        num = -num;
        den = -den;
    }
    // Reduction gives each value one form: 6/-8 becomes -3/4, and any zero becomes 0/1 because
    // gcd(0, den) is den.
    const int64_t g = std::gcd(num, den);
    exact_number  n;
    n.num_ = g > 1 ? num / g : num;
    n.den_ = g > 1 ? den / g : den;
    const bool held = n.num_ >= -k_max_held && n.num_ <= k_max_held && n.den_ <= k_max_held;
    if (held) {
        // One correctly rounded division of two exactly held integers.
        n.value_ = static_cast<double>(n.num_) / static_cast<double>(n.den_);
        // With a power of two below, the quotient needs no more bits than the numerator: 3/8 has
        // error 0, while 1/3 gets half a unit.
        n.error_ = is_power_of_two(n.den_) ? 0.0 : ulp(n.value_) / 2;
    } else {
        // The quotient may be rounded twice here, so the bound is a whole unit in the last place
        // instead of half.
        n.value_ = static_cast<double>(static_cast<long double>(n.num_) / static_cast<long double>(n.den_));
        const bool exact = is_power_of_two(n.den_) && static_cast<int64_t>(static_cast<double>(n.num_)) == n.num_;
        n.error_         = exact ? 0.0 : ulp(n.value_);
    }
    return n;
}

// The bound is stored as given, without widening. num_ and den_ say nothing about such a value, so
// is_fraction has to be checked before they are read.
exact_number exact_number::rounded(double value, double error) {
    exact_number n;
    n.value_       = value;
    n.error_       = error;
    n.is_fraction_ = false;
    return n;
}

// nearest must be the double closest to the true constant; only then does half a unit bound the
// error.
exact_number exact_number::constant(double nearest) {
    return rounded(nearest, ulp(nearest) / 2);
}

// Reads the digits again to recover the decimal the user wrote, which parsed may have rounded.
// "0.125" gives mantissa 125 and scale -3, hence 125/1000 = 1/8 with error 0. Text that does not
// fit this form or an int64 fraction falls back to as_parsed.
exact_number exact_number::literal(std::string_view text, double parsed) {
    exact_number as_parsed = std::isfinite(parsed) ? constant(parsed) : rounded(parsed, k_unbounded);
    // The nonzero digit must come before the exponent: in "0e5" the 5 stands after the e, so the
    // value remains a true zero.
    if (parsed == 0.0 && text.find_first_of("123456789") < text.find_first_of("eE")) {
        // a number too small for a double ("1e-400") read as 0 is not 0
        as_parsed = rounded(0.0, std::numeric_limits<double>::denorm_min());
    }
    // digits [. digits] [e [+-] digits], nothing else (no hex, no inf)
    size_t  i = 0, significant = 0;
    int64_t mantissa = 0;
    int     scale    = 0;  // value = mantissa * 10^scale
    bool    digits   = false, fraction_part = false;
    for (; i < text.size() && (is_digit(text[i]) || (text[i] == '.' && !fraction_part)); ++i) {
        if (text[i] == '.') {
            fraction_part = true;
            continue;
        }
        digits = true;
        // Leading zeros shift the scale but are not significant: "0.05" ends with mantissa 5,
        // scale -2 and one significant digit.
        if (mantissa == 0 && text[i] == '0') {
            scale -= fraction_part ? 1 : 0;
            continue;
        }
        // At most 18 digits keep the mantissa below 10^18, so the multiplication below needs no
        // overflow check.
        if (++significant > 18) {
            return as_parsed;
        }
        mantissa = mantissa * 10 + (text[i] - '0');
        scale -= fraction_part ? 1 : 0;
    }
    if (!digits) {
        return as_parsed;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j        = i + 1;
        bool   negative = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            negative = text[j] == '-';
            ++j;
        }
        int exponent = 0;
        for (; j < text.size() && is_digit(text[j]); ++j) {
            // Capped so that a long run of exponent digits cannot overflow the int.
            exponent = std::min(exponent * 10 + (text[j] - '0'), 1000);
        }
        scale += negative ? -exponent : exponent;
        i = j;
    }
    if (i != text.size()) {
        return as_parsed;
    }
    int64_t num = mantissa, den = 1;
    for (; scale > 0; --scale) {
        if (!mul_checked(num, 10, num)) {
            return as_parsed;
        }
    }
    for (; scale < 0; ++scale) {
        if (!mul_checked(den, 10, den)) {
            return as_parsed;
        }
    }
    // Reduction decides which limit applies: "2.50" becomes 5/2 and is judged by its digits,
    // "2.00" becomes 2/1 and is judged as an integer.
    const exact_number n = fraction(num, den);
    // An integer is exact while the double holds every integer up to it; a
    // decimal fraction while it has no more digits than a double keeps.
    if (n.den() == 1 ? (num > k_max_held) : significant > k_max_exact_digits) {
        return as_parsed;
    }
    return n;
}

exact_number operator+(const exact_number & a, const exact_number & b) {
    if (a.is_fraction() && b.is_fraction()) {
        // a/b + c/d over the least common denominator
        const int64_t g = std::gcd(a.den(), b.den());
        int64_t       x = 0, y = 0, n = 0, d = 0;
        // 1/6 + 1/4 has g = 2, x = 2, y = 3 and gives 5/12. If one step overflows, the whole sum
        // is redone in doubles.
        if (mul_checked(a.num(), b.den() / g, x) && mul_checked(b.num(), a.den() / g, y) && add_checked(x, y, n) &&
            mul_checked(a.den() / g, b.den(), d)) {
            return exact_number::fraction(n, d);
        }
    }
    return approx_sum(a, b);
}

exact_number operator-(const exact_number & a) {
    if (a.is_fraction() && a.num() != std::numeric_limits<int64_t>::min()) {
        return exact_number::fraction(-a.num(), a.den());
    }
    // Negating a double is exact, so the bound carries over unchanged.
    return exact_number::rounded(-a.value(), a.error());
}

exact_number operator-(const exact_number & a, const exact_number & b) {
    return a + -b;
}

exact_number operator*(const exact_number & a, const exact_number & b) {
    if (a.is_fraction() && b.is_fraction()) {
        // cross-reduce first so the products stay small
        const int64_t g1 = std::gcd(a.num(), b.den()), g2 = std::gcd(b.num(), a.den());
        // For 4/9 * 3/8, g1 is 4 and g2 is 3, leaving 1/3 * 1/2 = 1/6. The factors are already
        // smaller when multiplied, so overflow comes later.
        const int64_t an = g1 > 1 ? a.num() / g1 : a.num(), bd = g1 > 1 ? b.den() / g1 : b.den();
        const int64_t bn = g2 > 1 ? b.num() / g2 : b.num(), ad = g2 > 1 ? a.den() / g2 : a.den();
        int64_t       n = 0, d = 0;
        if (mul_checked(an, bn, n) && mul_checked(ad, bd, d)) {
            return exact_number::fraction(n, d);
        }
    }
    return approx_product(a, b);
}

exact_number operator/(const exact_number & a, const exact_number & b) {
    // This path serves a rounded a as well; the reciprocal's own error then enters through
    // approx_product. A zero divisor goes to approx_quotient, which returns an unbounded result.
    if (b.is_fraction() && b.num() != 0 && b.num() != std::numeric_limits<int64_t>::min()) {
        return a * exact_number::fraction(b.den(), b.num());
    }
    return approx_quotient(a, b);
}

exact_number exact_fmod(const exact_number & a, const exact_number & b) {
    if (a.is_fraction() && b.is_fraction() && b.num() != 0) {
        // a - trunc(a / b) * b
        const exact_number q = a / b;
        if (q.is_fraction()) {
            // Integer division truncates toward zero as fmod does, so the remainder takes the sign
            // of a: for -7 and 3 the whole part is -2 and the remainder -1.
            const exact_number whole = exact_number::fraction(q.num() / q.den(), 1);
            const exact_number r     = a - whole * b;
            if (r.is_fraction()) {
                return r;
            }
        }
    }
    const double r = std::fmod(a.value(), b.value());
    // fmod of two held doubles is exact; of approximations it may jump.
    return from_approx(r, a.error() == 0.0 && b.error() == 0.0 ? 0.0 : k_unbounded);
}

exact_number exact_pow(const exact_number & base, const exact_number & exponent) {
    // Only whole exponents from -64 to 64 are multiplied out. Zero to a negative power is left to
    // pow, since it would need a reciprocal of zero.
    if (base.is_fraction() && exponent.is_fraction() && exponent.den() == 1 && exponent.num() >= -64 &&
        exponent.num() <= 64 && !(base.num() == 0 && exponent.num() < 0)) {
        exact_number result = exact_number::fraction(1, 1), square = base;
        // Squares and multiplies along the exponent's bits: for 5, binary 101, result takes base
        // and then base^4. A negative exponent is run as positive and inverted at the end.
        for (int64_t k = exponent.num() < 0 ? -exponent.num() : exponent.num(); k > 0; k >>= 1) {
            if (k & 1) {
                result = result * square;
            }
            if (k > 1) {
                square = square * square;
            }
        }
        // An overflow on the way has turned result into a rounded number; it is then dropped and a
        // single pow call takes its place.
        if (result.is_fraction()) {
            return exponent.num() < 0 ? exact_number::fraction(1, 1) / result : result;
        }
    }
    const double x = base.value(), y = exponent.value();
    const double r = std::pow(x, y);
    if (!std::isfinite(r)) {
        return from_approx(r, k_unbounded);
    }
    if (base.error() == 0.0 && exponent.error() == 0.0) {
        return library_result(r, 0.0, 1.0);
    }
    // The relative error below would divide by zero.
    if (x == 0.0) {
        return from_approx(r, k_unbounded);
    }
    // r (|y| dx/|x| + |ln x| dy) to first order; only while both are small.
    const double relative_base = base.error() / std::fabs(x);
    // A negative base has no real power at a non-whole exponent, so an uncertain exponent leaves
    // no bound.
    const double log_term      = x > 0.0 ? std::fabs(std::log(x)) * exponent.error() : (exponent.error() == 0.0 ? 0.0 : k_unbounded);
    const double first_order   = std::fabs(y) * relative_base + log_term;
    // Written as a negation so that NaN, from a zero exponent times an infinite error, is refused
    // too.
    if (!(first_order < 1e-6)) {
        return from_approx(r, k_unbounded);
    }
    // The factor 1.01 covers the dropped higher-order terms. For 3 +- 3e-10 squared, first_order
    // is 2e-10 and the propagated error about 1.8e-9.
    return library_result(r, std::fabs(r) * first_order * 1.01, 1.0);
}

exact_number exact_factorial(const exact_number & n) {
    const long   k       = std::lround(n.value());
    const bool   certain = n.is_fraction() ? n.den() == 1 : n.error() == 0.0;
    exact_number f       = exact_number::fraction(1, 1);
    for (long i = 2; i <= k; ++i) {
        // Products up to 20! fit an int64 and stay fractions; from 21! on the multiplication
        // continues in doubles and its bound grows with each factor.
        f = f * exact_number::fraction(i, 1);
    }
    // Near but not at a whole number the factorial has no value to bound.
    return certain ? f : exact_number::rounded(f.value(), k_unbounded);
}

// Looks for an exact result first, then evaluates in doubles and turns the argument's error into
// the result's through the function's steepest slope nearby.
exact_number exact_apply(exact_function fn, const exact_number & x) {
    const double v = x.value(), e = x.error();
    const bool   zero = x.is_fraction() && x.num() == 0;
    switch (fn) {
        case exact_function::abs:
            return x.value() < 0.0 ? -x : x;
        case exact_function::sqrt:
        case exact_function::cbrt: {
            if (x.is_fraction()) {
                int64_t n = 0, d = 0;
                if (fn == exact_function::sqrt) {
                    // The fraction is reduced, so its root is rational only when both parts are
                    // perfect squares: 9/16 gives 3/4, 2/9 goes on to the double path.
                    n = exact_square_root(x.num());
                    d = exact_square_root(x.den());
                    if (n >= 0 && d > 0) {
                        return exact_number::fraction(n, d);
                    }
                } else if (exact_cube_root(x.num(), n) && exact_cube_root(x.den(), d)) {
                    return exact_number::fraction(n, d);
                }
            }
            const double r      = fn == exact_function::sqrt ? std::sqrt(v) : std::cbrt(v);
            // The low end of the interval around |v|. If it reaches zero the slope has no limit,
            // and an infinite e makes it negative and ends in the same branch.
            const double inside = std::fabs(v) - e;
            if (e == 0.0) {
                return library_result(r, 0.0, fn == exact_function::sqrt ? 0.5 : 1.0);
            }
            if (!(inside > 0.0)) {
                return from_approx(r, k_unbounded);
            }
            // the root's slope is largest at the low end of the interval
            const double slope = fn == exact_function::sqrt ? 0.5 / std::sqrt(inside)
                                                            : 1.0 / (3.0 * std::cbrt(inside) * std::cbrt(inside));
            return library_result(r, e * slope, fn == exact_function::sqrt ? 0.5 : 1.0);
        }
        case exact_function::exp:
            if (zero) {
                return exact_number::fraction(1, 1);
            }
            // exp(v + e) - exp(v) equals exp(v) * expm1(e); expm1 keeps a tiny e that exp(e) - 1
            // would round to 0.
            return library_result(std::exp(v), std::exp(v) * std::expm1(e), 1.0);
        case exact_function::ln:
        case exact_function::log2:
        case exact_function::log10: {
            // The 10 is also set for ln, but the exact tests that use it exclude ln.
            const int64_t base = fn == exact_function::log2 ? 2 : 10;
            if (x.is_fraction() && fn != exact_function::ln) {
                if (x.den() == 1 && whole_log(x.num(), base) >= 0) {
                    return exact_number::fraction(whole_log(x.num(), base), 1);
                }
                // Reciprocal powers have negative whole logarithms: log10 of 1/1000 is -3.
                if (x.num() == 1 && whole_log(x.den(), base) >= 0) {
                    return exact_number::fraction(-whole_log(x.den(), base), 1);
                }
            }
            // Only ln arrives here with 1; the other two have already returned whole_log(1) = 0.
            if (x.is_fraction() && x.num() == 1 && x.den() == 1) {
                return exact_number();
            }
            const double r = fn == exact_function::ln ? std::log(v) : fn == exact_function::log2 ? std::log2(v) : std::log10(v);
            // Keeps the whole interval above zero. Zero and negative arguments fail the test too,
            // since e is not negative.
            if (!(e < v / 2)) {
                return from_approx(r, k_unbounded);
            }
            const double per_ln = fn == exact_function::ln ? 1.0 : fn == exact_function::log2 ? 1.4426950408889634 : 0.4342944819032518;
            // -log1p(-e / v) is ln(v) - ln(v - e), the larger of the two sides; per_ln converts it
            // from natural logarithms to the requested base.
            return library_result(r, -std::log1p(-e / v) * per_ln * 1.01, 1.0);
        }
        case exact_function::sin:
        case exact_function::cos:
        case exact_function::tan:
        case exact_function::asin:
        case exact_function::acos:
        case exact_function::atan:
            break;
    }
    // acos is left out because acos(0) is pi/2, which no fraction holds.
    if (zero && fn != exact_function::acos) {
        return fn == exact_function::cos ? exact_number::fraction(1, 1) : exact_number();
    }
    // The slopes of sin, cos and atan never exceed 1 in magnitude, so they keep this default.
    double r = 0.0, slope = 1.0;
    switch (fn) {
        case exact_function::sin: r = std::sin(v); break;
        case exact_function::cos: r = std::cos(v); break;
        case exact_function::atan: r = std::atan(v); break;
        case exact_function::tan:
            r     = std::tan(v);
            // The slope is 1 / cos^2, which is 2 at pi/4; the 1.01 allows for its change across a
            // narrow interval, and a wider one gets no bound.
            slope = e < 1e-6 ? 1.01 / (std::cos(v) * std::cos(v)) : k_unbounded;
            break;
        default: {
            // asin, acos: the slope 1 / sqrt(1 - x^2) grows without bound at +-1
            const double far = std::fabs(v) + e;
            r                = fn == exact_function::asin ? std::asin(v) : std::acos(v);
            // Taken at the end farthest from zero: for 0.5 +- 0.1, far is 0.6 and the slope 1 /
            // sqrt(0.64) = 1.25.
            slope            = far < 1.0 ? 1.0 / std::sqrt(1.0 - far * far) : k_unbounded;
            break;
        }
    }
    // An exact argument is handled apart because 0 times an unbounded slope is NaN; asin(1) would
    // otherwise lose its bound.
    return library_result(r, e == 0.0 ? 0.0 : e * slope, 2.0);
}

exactness exactness_of(const exact_number & n) {
    const double v = n.value(), e = n.error();
    if (!std::isfinite(v) || !std::isfinite(e)) {
        return exactness::unknown;
    }
    // This judges the double, not the fraction: 1/3 is held exactly, yet its value carries an
    // error and comes out as rounded.
    if (e == 0.0) {
        return exactness::exact;
    }
    // A whole double shows every digit of an integer: past 2^53 it stands for
    // any of several, and below it an error of half a unit may be another.
    if (v == std::trunc(v) && (std::fabs(v) >= k_two_53 || !(e < 0.5))) {
        return exactness::unknown;
    }
    // The error may be at most 2^-50 of the value. A zero with a nonzero error fails this and is
    // unknown.
    return e <= std::ldexp(std::fabs(v), -50) ? exactness::rounded : exactness::unknown;
}

bool same_value(const exact_number & a, const exact_number & b) {
    if (a.is_fraction() && b.is_fraction()) {
        // Fractions are reduced with positive denominators, so equal values have equal parts.
        return a.num() == b.num() && a.den() == b.den();
    }
    // An infinite bound would make the comparison below accept any pair.
    if (exactness_of(a) == exactness::unknown || exactness_of(b) == exactness::unknown) {
        return false;
    }
    // Equal here means that the two error intervals touch, so the values cannot be told apart;
    // this does not carry over from pair to pair.
    return std::fabs(a.value() - b.value()) <= a.error() + b.error();
}
