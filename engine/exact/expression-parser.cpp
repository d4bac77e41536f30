/*
 * Parses and evaluates an expression in one pass by recursive descent, with one grammar for
 * doubles and for exact numbers. Control runs from sum to product to power to unary to primary,
 * and a parenthesis leads back to the sum. The levels share a cursor, which each leaves behind
 * what it has read. A failure clears a shared flag that is not set again, so callers test it
 * before they use a value from below. Cursor and flags are not reset, so one parser object serves
 * one parse.
 */
#include "expression-parser.h"
#include "ascii-class.h"

#include "numbers.h"

#include <cmath>
#include <cstring>
#include <string_view>

namespace {

constexpr double k_pi             = 3.141592653589793;
constexpr double k_e              = 2.718281828459045;
// A divisor smaller than this in magnitude counts as zero, for "/" and for the remainder alike.
constexpr double k_smallest_divisor = 1e-15;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_letter_or_digit(char c) {
    return is_letter(c) || is_digit(c);
}

// Names that start an implicit product ("2sqrt 9", "3pi"), in the order tried.
const char * const implicit_names[] = {
    "sqrt", "cbrt", "sin", "cos", "tan", "asin", "acos", "atan", "exp", "abs", "log10", "log2", "log", "ln", "pi",
};

// The values index the table in arithmetic<exact_number>::apply, so a new function must take the
// same place in both.
enum function_id { F_CBRT, F_SQRT, F_ASIN, F_ACOS, F_ATAN, F_SIN, F_COS, F_TAN, F_EXP, F_ABS, F_LN, F_LOG2, F_LOG10, F_LOG };

struct function_name {
    const char * name;
    function_id  id;
};

// Tried in this order, so "log2" and "log10" are found before "log".
const function_name functions[] = {
    { "cbrt", F_CBRT }, { "sqrt", F_SQRT }, { "asin", F_ASIN }, { "acos", F_ACOS }, { "atan", F_ATAN },
    { "sin", F_SIN },   { "cos", F_COS },   { "tan", F_TAN },   { "exp", F_EXP },   { "abs", F_ABS },
    { "ln", F_LN },     { "log2", F_LOG2 }, { "log10", F_LOG10 }, { "log", F_LOG },
};

// False for an argument outside the function's domain.
bool apply_function(function_id id, double x, double & out) {
    // out is written even when the answer is false, as with the NaN of sqrt(-1), so callers must
    // go by the returned bool.
    switch (id) {
        case F_CBRT: out = std::cbrt(x); return true;
        case F_SQRT: out = std::sqrt(x); return x >= 0.0;
        case F_ASIN: out = std::asin(x); return x >= -1.0 && x <= 1.0;
        case F_ACOS: out = std::acos(x); return x >= -1.0 && x <= 1.0;
        case F_ATAN: out = std::atan(x); return true;
        case F_SIN:  out = std::sin(x); return true;
        case F_COS:  out = std::cos(x); return true;
        case F_TAN:  out = std::tan(x); return true;
        case F_EXP:  out = std::exp(x); return true;
        case F_ABS:  out = std::fabs(x); return true;
        case F_LN:   out = std::log(x); return x > 0.0;
        case F_LOG2: out = std::log2(x); return x > 0.0;
        case F_LOG10:
        case F_LOG:  out = std::log10(x); return x > 0.0;
    }
    return false;
}

// The arithmetic of one number type. For doubles it is the C library's; for
// exact numbers it keeps fractions and error bounds (exact-number.h).
template <class Number>
struct arithmetic;

// The parser does its arithmetic through these names, so a further number type has to supply the
// whole set. value gives the double on which the divisor, domain and finiteness checks are made.
template <>
struct arithmetic<double> {
    static double literal(const char *, size_t, double v) { return v; }
    static double constant(double v) { return v; }
    static double variable(double v) { return v; }
    static double value(double v) { return v; }
    static double sum(double a, double b) { return a + b; }
    static double difference(double a, double b) { return a - b; }
    static double product(double a, double b) { return a * b; }
    static double quotient(double a, double b) { return a / b; }
    static double remainder(double a, double b) { return std::fmod(a, b); }
    static double percent(double a) { return a * 0.01; }
    static double negated(double a) { return -a; }
    static double power(double a, double b) { return std::pow(a, b); }
    static double factorial(double n) {
        // The caller lets n miss a whole number by up to 1e-9, and rounding takes that up. For 0
        // and 1 the loop does not run and the result is 1.
        const long k = std::lround(n);
        double     f = 1.0;
        for (long i = 2; i <= k; ++i) {
            f *= static_cast<double>(i);
        }
        return f;
    }
    static double apply(function_id id, double x) {
        double out = 0.0;
        apply_function(id, x, out);
        return out;
    }
};

template <>
struct arithmetic<exact_number> {
    // The written digits go along because 0.1 as a double is no longer exactly one tenth, while
    // the text still is.
    static exact_number literal(const char * text, size_t used, double v) {
        return exact_number::literal(std::string_view(text, used), v);
    }
    static exact_number constant(double v) { return exact_number::constant(v); }
    static exact_number variable(double v) { return exact_number::rounded(v, 0.0); }
    static double       value(const exact_number & v) { return v.value(); }
    static exact_number sum(const exact_number & a, const exact_number & b) { return a + b; }
    static exact_number difference(const exact_number & a, const exact_number & b) { return a - b; }
    static exact_number product(const exact_number & a, const exact_number & b) { return a * b; }
    static exact_number quotient(const exact_number & a, const exact_number & b) { return a / b; }
    static exact_number remainder(const exact_number & a, const exact_number & b) { return exact_fmod(a, b); }
    // The double 0.01 only comes near a hundredth; with the fraction, 50% is exactly 1/2.
    static exact_number percent(const exact_number & a) { return a * exact_number::fraction(1, 100); }
    static exact_number negated(const exact_number & a) { return -a; }
    static exact_number power(const exact_number & a, const exact_number & b) { return exact_pow(a, b); }
    static exact_number factorial(const exact_number & n) { return exact_factorial(n); }
    static exact_number apply(function_id id, const exact_number & x) {
        // Order and length must follow function_id. F_LOG has no counterpart of its own in
        // exact_function, so log10 fills both of the last two places.
        static constexpr exact_function same[] = {
            exact_function::cbrt, exact_function::sqrt, exact_function::asin, exact_function::acos,
            exact_function::atan, exact_function::sin,  exact_function::cos,  exact_function::tan,
            exact_function::exp,  exact_function::abs,  exact_function::ln,   exact_function::log2,
            exact_function::log10, exact_function::log10,
        };
        return exact_apply(same[id], x);
    }
};

// Counts one level of nesting for as long as it lives.
class depth_guard {
public:
    explicit depth_guard(int & depth) : depth_(depth) { ++depth_; }
    ~depth_guard() { --depth_; }
    depth_guard(const depth_guard &)             = delete;
    depth_guard & operator=(const depth_guard &) = delete;

private:
    int & depth_;
};

} // namespace

// The text is not copied: it must end in NUL and outlive the parse. A null pointer is read as
// empty text, and a variable_letter of 0 means no variable.
template <class Number>
basic_expr_parser<Number>::basic_expr_parser(const char * text, char variable_letter, double variable_value)
    : cursor_(text != nullptr ? text : ""), variable_letter_(variable_letter), variable_value_(variable_value) {}

template <class Number>
Number basic_expr_parser<Number>::fail() {
    ok_ = false;
    return Number();
}

// Stops overflow and undefined results before they reach later arithmetic: as doubles, 10^400 is
// infinite and (-8)^0.5 is NaN.
template <class Number>
Number basic_expr_parser<Number>::finite_or_fail(const Number & v) {
    return std::isfinite(arithmetic<Number>::value(v)) ? v : fail();
}

template <class Number>
void basic_expr_parser<Number>::skip_blanks() {
    while (is_blank(*cursor_)) {
        ++cursor_;
    }
}

// The byte after the name must not continue it, so "log" does not match at "log10". It is read
// only once all n bytes matched, so never beyond the closing NUL.
template <class Number>
bool basic_expr_parser<Number>::starts_name(const char * name) const {
    const size_t n = std::strlen(name);
    return std::strncmp(cursor_, name, n) == 0 && !is_letter_or_digit(cursor_[n]);
}

// Decides, without moving the cursor, whether a product is meant. A digit does not count, so "2 3"
// leaves "3" unread and parse_whole refuses it.
template <class Number>
bool basic_expr_parser<Number>::starts_implicit_operand() const {
    const char c = *cursor_;
    if (c == '(') {
        return true;
    }
    if (variable_letter_ != 0 && c == variable_letter_ && !is_letter_or_digit(cursor_[1])) {
        return true;
    }
    for (const char * name : implicit_names) {
        if (starts_name(name)) {
            return true;
        }
    }
    return false;
}

template <class Number>
Number basic_expr_parser<Number>::parse_sum() {
    using A  = arithmetic<Number>;
    Number v = parse_product();
    while (ok_) {
        skip_blanks();
        const char op = *cursor_;
        if (op != '+' && op != '-') {
            break;
        }
        ++cursor_;
        operator_seen_ = true;
        const Number rhs = parse_product();
        if (!ok_) {
            break;
        }
        v = finite_or_fail(op == '+' ? A::sum(v, rhs) : A::difference(v, rhs));
    }
    return ok_ ? v : Number();
}

// "*", "/", "%" and the unwritten product share one rank, from left to right, so "6/2(3)" is 3
// times 3, or 9. Each operand is a whole power: "2x^2" at x = 3 gives 18.
template <class Number>
Number basic_expr_parser<Number>::parse_product() {
    using A  = arithmetic<Number>;
    Number v = parse_power();
    while (ok_) {
        skip_blanks();
        const char op = *cursor_;
        if (op == '*' || op == '/') {
            ++cursor_;
            operator_seen_ = true;
            const Number rhs = parse_power();
            if (!ok_) {
                break;
            }
            if (op == '/' && std::fabs(A::value(rhs)) < k_smallest_divisor) {
                return fail();
            }
            v = finite_or_fail(op == '*' ? A::product(v, rhs) : A::quotient(v, rhs));
        } else if (op == '%') {
            ++cursor_;
            operator_seen_ = true;
            skip_blanks();
            // What follows settles the meaning: "10 % 4" is a remainder, 2, while a sign, a name,
            // another operator or the end makes it a percent, so "50% * 4" is 0.5 times 4, or 2.
            if (is_digit(*cursor_) || *cursor_ == '(') {
                const Number divisor = parse_power();
                if (!ok_) {
                    break;
                }
                if (std::fabs(A::value(divisor)) < k_smallest_divisor) {
                    return fail();
                }
                v = finite_or_fail(A::remainder(v, divisor));
            } else {
                // This scales the whole product so far: "200 * 50%" is 10000, then 100.
                v = A::percent(v);
            }
        } else if (starts_implicit_operand()) {
            operator_seen_ = true;
            const Number rhs = parse_power();
            if (!ok_) {
                break;
            }
            v = finite_or_fail(A::product(v, rhs));
        } else {
            break;
        }
    }
    return ok_ ? v : Number();
}

// The form !(x >= 0.0) refuses NaN too. 170! is the largest factorial a double holds, and the
// tolerance lets a computed 2.9999999999 pass as 3.
template <class Number>
Number basic_expr_parser<Number>::factorial(const Number & n) {
    const double x = arithmetic<Number>::value(n);
    if (!(x >= 0.0) || x > 170.0 || std::fabs(x - std::round(x)) > 1e-9) {
        return fail();
    }
    return arithmetic<Number>::factorial(n);
}

// Factorials apply before the exponent, so "3!^2" is 6^2 = 36. start only looks ahead; parse_unary
// consumes the sign itself.
template <class Number>
Number basic_expr_parser<Number>::parse_power() {
    // Where the operand starts, for the sign in front of a power ("-2^2").
    const char * start = cursor_;
    while (is_blank(*start) || *start == '+') {
        ++start;
    }
    const bool signed_operand = *start == '-';
    Number     v              = parse_unary();
    while (ok_) {
        skip_blanks();
        // "!=" is no factorial and is left unread.
        if (cursor_[0] != '!' || cursor_[1] == '=') {
            break;
        }
        ++cursor_;
        operator_seen_ = true;
        v = factorial(v);
    }
    if (!ok_) {
        return Number();
    }
    if (*cursor_ == '^') {
        ++cursor_;
        operator_seen_ = true;
        // The sign is already part of v, so "-2^2" gives 4 here, not -4. Once set, the flag stays
        // set for the rest of the parse.
        sign_before_power_ = sign_before_power_ || signed_operand;
        // A chain of exponents nests without passing through the unary level.
        const depth_guard guard(depth_);
        if (depth_ > expr_parser_max_depth) {
            return fail();
        }
        // Recursing on the right groups chains from the right: "2^3^2" is 2^9 = 512.
        const Number exponent = parse_power();
        if (!ok_) {
            return Number();
        }
        v = finite_or_fail(arithmetic<Number>::power(v, exponent));
    }
    return ok_ ? v : Number();
}

template <class Number>
Number basic_expr_parser<Number>::parse_unary() {
    // Every recursive path of the grammar passes through here.
    const depth_guard guard(depth_);
    // Without the limit, a long run of "(" or "-" could recurse until the call stack ran out.
    if (depth_ > expr_parser_max_depth) {
        return fail();
    }
    while (is_blank(*cursor_) || *cursor_ == '+') {
        ++cursor_;
    }
    if (*cursor_ == '-') {
        ++cursor_;
        // Each "-" adds a level and flips the sign on the way back, so "--3" is 3.
        const Number v = parse_unary();
        return ok_ ? arithmetic<Number>::negated(v) : Number();
    }
    return parse_primary();
}

// Without parentheses a function takes a single signed operand: "sqrt 9 + 1" is 3 + 1, and "sqrt
// 9^2" squares the root and gives 9. With them it takes the whole sum inside, so "sqrt(9 + 16)" is
// 5.
template <class Number>
Number basic_expr_parser<Number>::parse_argument() {
    skip_blanks();
    if (*cursor_ != '(') {
        return parse_unary();
    }
    ++cursor_;
    const Number v = parse_sum();
    if (!ok_) {
        return Number();
    }
    skip_blanks();
    if (*cursor_ != ')') {
        return fail();
    }
    ++cursor_;
    return v;
}

template <class Number>
Number basic_expr_parser<Number>::parse_primary() {
    using A = arithmetic<Number>;
    skip_blanks();
    if (*cursor_ == '(') {
        ++cursor_;
        Number v = parse_sum();
        if (!ok_) {
            return Number();
        }
        skip_blanks();
        if (*cursor_ != ')') {
            return fail();
        }
        ++cursor_;
        skip_blanks();
        // A digit after ")" multiplies as well, a case starts_implicit_operand leaves out. The
        // product is formed inside the primary, ahead of an operator in front: "6/(2)3" is 6/6 =
        // 1.
        if (is_digit(*cursor_)) {
            operator_seen_ = true;
            const Number rhs = parse_power();
            if (!ok_) {
                return Number();
            }
            v = finite_or_fail(A::product(v, rhs));
        }
        return v;
    }
    for (const function_name & f : functions) {
        const size_t n = std::strlen(f.name);
        if (std::strncmp(cursor_, f.name, n) == 0 && !is_letter_or_digit(cursor_[n]) && cursor_[n] != '_') {
            cursor_ += n;
            operator_seen_ = true;
            const Number x = parse_argument();
            if (!ok_) {
                return Number();
            }
            double out = 0.0;
            // Run for its domain check alone, for exact numbers too, because exact_apply leaves
            // that check to its caller; out is not used.
            if (!apply_function(f.id, A::value(x), out)) {
                return fail();
            }
            return finite_or_fail(A::apply(f.id, x));
        }
    }
    // A constant sets no flag, so "pi" alone fails parse_checked while "2pi" passes.
    if (std::strncmp(cursor_, "pi", 2) == 0 && !is_letter_or_digit(cursor_[2]) && cursor_[2] != '_') {
        cursor_ += 2;
        return A::constant(k_pi);
    }
    // Tried before the constant, so a variable named "e" wins over it.
    if (variable_letter_ != 0 && *cursor_ == variable_letter_ && !is_letter_or_digit(cursor_[1])) {
        ++cursor_;
        variable_used_ = true;
        return A::variable(variable_value_);
    }
    if (cursor_[0] == 'e' && !is_letter_or_digit(cursor_[1]) && cursor_[1] != '_') {
        ++cursor_;
        return A::constant(k_e);
    }
    // Only digits or "." start a number: strtod would also read "inf" and "nan".
    if (!is_digit(*cursor_) && *cursor_ != '.') {
        return fail();
    }
    double       v    = 0.0;
    const size_t used = ch1_read_double(cursor_, v);
    if (used == 0) {
        return fail();
    }
    // literal needs the number from its first byte, so the cursor moves on only afterwards.
    const Number n = A::literal(cursor_, used, v);
    cursor_ += used;
    return finite_or_fail(n);
}

// Succeeds only when the sum uses up the text: "2 + 3)" stops at ")" and is refused. A failed
// parse leaves value as it was.
template <class Number>
bool basic_expr_parser<Number>::parse_whole(Number & value) {
    skip_blanks();
    if (*cursor_ == '\0') {
        return false;
    }
    const Number v = parse_sum();
    skip_blanks();
    if (!ok_ || *cursor_ != '\0' || !std::isfinite(arithmetic<Number>::value(v))) {
        return false;
    }
    value = v;
    return true;
}

// parse_whole must run first because it sets the flags. A bare "42" is refused, while "x" alone
// passes if it is the variable.
template <class Number>
bool basic_expr_parser<Number>::parse_checked(Number & value) {
    return parse_whole(value) && (operator_seen_ || variable_used_);
}

template <class Number>
bool basic_expr_parser<Number>::parse_plain(Number & value) {
    return parse_whole(value);
}

// The template bodies live in this source file, so each number type used elsewhere needs its line
// here to link.
template class basic_expr_parser<double>;
template class basic_expr_parser<exact_number>;
