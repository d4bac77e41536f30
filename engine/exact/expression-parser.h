#pragma once

// The arithmetic core of the exact-answer layer: a recursive-descent parser
// that evaluates arithmetic text in IEEE-754 doubles as it reads it.
//
//   sum      product (("+" | "-") product)*
//   product  power (("*" | "/" | "%") power | implicit product)*
//   power    unary "!"* ("^" power)?          right-associative
//   unary    ("+" | "-")* primary             "-2^2" is 4: the sign binds tighter
//   primary  "(" sum ")" | function argument | "pi" | variable | "e" | number
//
// Blanks are space, tab, LF and CR. Names are lower case only. "%" is the
// remainder before a digit or "(", else a percent sign (x 0.01).
//
// The parser never throws: the first error clears ok, the failing level returns
// 0 and every loop stops, so the parse unwinds without reading further. Nesting
// deeper than expr_parser_max_depth is an error rather than a deep recursion, and
// so is any non-finite intermediate value: an overflow never comes back as an
// exact finite result such as 1/1e999 = 0.
//
// The same grammar runs on two number types: plain doubles (expr_parser), and
// exact_number (exact_expr_parser), which carries along how close each double
// is to the true value, so that a caller can tell an exact result from a
// rounded one. Both give the same doubles up to the rounding of the last place.

#include "exact-number.h"

#include <cstddef>

inline constexpr int expr_parser_max_depth = 200;

template <class Number>
class basic_expr_parser {
public:
    // text must stay alive and NUL-terminated during the parse. A variable
    // letter of 0 means the text has no variable.
    basic_expr_parser(const char * text, char variable_letter, double variable_value);

    // Whole text as one expression that holds an operator or the variable.
    // The value is written whenever the whole text parses to a finite value,
    // also when the result is false for want of an operator ("42").
    bool parse_checked(Number & value);
    // Whole text as one finite expression of any shape.
    bool parse_plain(Number & value);

    // The grammar levels, reading from the cursor. The root finder runs the
    // sum level itself with its own whole-text checks.
    Number parse_sum();
    Number parse_product();
    Number parse_power();
    Number parse_unary();
    Number parse_primary();
    Number parse_argument();

    bool         ok() const { return ok_; }
    bool         operator_seen() const { return operator_seen_; }
    bool         variable_used() const { return variable_used_; }
    // A sign stood before an operand raised to a power ("-2^2"): the parser
    // takes it as (-2)^2, where a reader of the text may mean -(2^2).
    bool         sign_before_power() const { return sign_before_power_; }
    const char * cursor() const { return cursor_; }
    void         skip_blanks();

private:
    Number fail();
    Number finite_or_fail(const Number & v);
    bool   parse_whole(Number & value);
    bool   starts_name(const char * name) const;
    bool   starts_implicit_operand() const;
    Number factorial(const Number & n);

    const char * cursor_;
    char         variable_letter_;
    double       variable_value_;
    bool         ok_                = true;
    bool         operator_seen_     = false;
    bool         variable_used_     = false;
    bool         sign_before_power_ = false;
    int          depth_             = 0;
};

extern template class basic_expr_parser<double>;
extern template class basic_expr_parser<exact_number>;

using expr_parser       = basic_expr_parser<double>;
using exact_expr_parser = basic_expr_parser<exact_number>;
