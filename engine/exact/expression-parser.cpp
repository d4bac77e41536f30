#include "expression-parser.h"
#include "ascii-class.h"

#include "numbers.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double k_pi             = 3.141592653589793;
constexpr double k_e              = 2.718281828459045;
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

expr_parser::expr_parser(const char * text, char variable_letter, double variable_value)
    : cursor_(text != nullptr ? text : ""), variable_letter_(variable_letter), variable_value_(variable_value) {}

double expr_parser::fail() {
    ok_ = false;
    return 0.0;
}

double expr_parser::finite_or_fail(double v) {
    return std::isfinite(v) ? v : fail();
}

void expr_parser::skip_blanks() {
    while (is_blank(*cursor_)) {
        ++cursor_;
    }
}

bool expr_parser::starts_name(const char * name) const {
    const size_t n = std::strlen(name);
    return std::strncmp(cursor_, name, n) == 0 && !is_letter_or_digit(cursor_[n]);
}

bool expr_parser::starts_implicit_operand() const {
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

double expr_parser::parse_sum() {
    double v = parse_product();
    while (ok_) {
        skip_blanks();
        const char op = *cursor_;
        if (op != '+' && op != '-') {
            break;
        }
        ++cursor_;
        operator_seen_ = true;
        const double rhs = parse_product();
        if (!ok_) {
            break;
        }
        v = finite_or_fail(op == '+' ? v + rhs : v - rhs);
    }
    return ok_ ? v : 0.0;
}

double expr_parser::parse_product() {
    double v = parse_power();
    while (ok_) {
        skip_blanks();
        const char op = *cursor_;
        if (op == '*' || op == '/') {
            ++cursor_;
            operator_seen_ = true;
            const double rhs = parse_power();
            if (!ok_) {
                break;
            }
            if (op == '/' && std::fabs(rhs) < k_smallest_divisor) {
                return fail();
            }
            v = finite_or_fail(op == '*' ? v * rhs : v / rhs);
        } else if (op == '%') {
            ++cursor_;
            operator_seen_ = true;
            skip_blanks();
            if (is_digit(*cursor_) || *cursor_ == '(') {
                const double divisor = parse_power();
                if (!ok_) {
                    break;
                }
                if (std::fabs(divisor) < k_smallest_divisor) {
                    return fail();
                }
                v = finite_or_fail(std::fmod(v, divisor));
            } else {
                v *= 0.01;
            }
        } else if (starts_implicit_operand()) {
            operator_seen_ = true;
            const double rhs = parse_power();
            if (!ok_) {
                break;
            }
            v = finite_or_fail(v * rhs);
        } else {
            break;
        }
    }
    return ok_ ? v : 0.0;
}

double expr_parser::factorial(double n) {
    if (!(n >= 0.0) || n > 170.0 || std::fabs(n - std::round(n)) > 1e-9) {
        return fail();
    }
    const long k = std::lround(n);
    double     f = 1.0;
    for (long i = 2; i <= k; ++i) {
        f *= static_cast<double>(i);
    }
    return f;
}

double expr_parser::parse_power() {
    double v = parse_unary();
    while (ok_) {
        skip_blanks();
        if (cursor_[0] != '!' || cursor_[1] == '=') {
            break;
        }
        ++cursor_;
        operator_seen_ = true;
        v = factorial(v);
    }
    if (!ok_) {
        return 0.0;
    }
    if (*cursor_ == '^') {
        ++cursor_;
        operator_seen_ = true;
        // A chain of exponents nests without passing through the unary level.
        const depth_guard guard(depth_);
        if (depth_ > expr_parser_max_depth) {
            return fail();
        }
        const double exponent = parse_power();
        if (!ok_) {
            return 0.0;
        }
        v = finite_or_fail(std::pow(v, exponent));
    }
    return ok_ ? v : 0.0;
}

double expr_parser::parse_unary() {
    // Every recursive path of the grammar passes through here.
    const depth_guard guard(depth_);
    if (depth_ > expr_parser_max_depth) {
        return fail();
    }
    while (is_blank(*cursor_) || *cursor_ == '+') {
        ++cursor_;
    }
    if (*cursor_ == '-') {
        ++cursor_;
        const double v = parse_unary();
        return ok_ ? -v : 0.0;
    }
    return parse_primary();
}

double expr_parser::parse_argument() {
    skip_blanks();
    if (*cursor_ != '(') {
        return parse_unary();
    }
    ++cursor_;
    const double v = parse_sum();
    if (!ok_) {
        return 0.0;
    }
    skip_blanks();
    if (*cursor_ != ')') {
        return fail();
    }
    ++cursor_;
    return v;
}

double expr_parser::parse_primary() {
    skip_blanks();
    if (*cursor_ == '(') {
        ++cursor_;
        double v = parse_sum();
        if (!ok_) {
            return 0.0;
        }
        skip_blanks();
        if (*cursor_ != ')') {
            return fail();
        }
        ++cursor_;
        skip_blanks();
        if (is_digit(*cursor_)) {
            operator_seen_ = true;
            const double rhs = parse_power();
            if (!ok_) {
                return 0.0;
            }
            v = finite_or_fail(v * rhs);
        }
        return v;
    }
    for (const function_name & f : functions) {
        const size_t n = std::strlen(f.name);
        if (std::strncmp(cursor_, f.name, n) == 0 && !is_letter_or_digit(cursor_[n]) && cursor_[n] != '_') {
            cursor_ += n;
            operator_seen_ = true;
            const double x = parse_argument();
            if (!ok_) {
                return 0.0;
            }
            double out = 0.0;
            if (!apply_function(f.id, x, out)) {
                return fail();
            }
            return finite_or_fail(out);
        }
    }
    if (std::strncmp(cursor_, "pi", 2) == 0 && !is_letter_or_digit(cursor_[2]) && cursor_[2] != '_') {
        cursor_ += 2;
        return k_pi;
    }
    if (variable_letter_ != 0 && *cursor_ == variable_letter_ && !is_letter_or_digit(cursor_[1])) {
        ++cursor_;
        variable_used_ = true;
        return variable_value_;
    }
    if (cursor_[0] == 'e' && !is_letter_or_digit(cursor_[1]) && cursor_[1] != '_') {
        ++cursor_;
        return k_e;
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
    cursor_ += used;
    return finite_or_fail(v);
}

bool expr_parser::parse_whole(double & value) {
    skip_blanks();
    if (*cursor_ == '\0') {
        return false;
    }
    const double v = parse_sum();
    skip_blanks();
    if (!ok_ || *cursor_ != '\0' || !std::isfinite(v)) {
        return false;
    }
    value = v;
    return true;
}

bool expr_parser::parse_checked(double & value) {
    return parse_whole(value) && (operator_seen_ || variable_used_);
}

bool expr_parser::parse_plain(double & value) {
    return parse_whole(value);
}
