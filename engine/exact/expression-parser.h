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

#include <cstddef>

inline constexpr int expr_parser_max_depth = 200;

class expr_parser {
public:
    // text must stay alive and NUL-terminated during the parse. A variable
    // letter of 0 means the text has no variable.
    expr_parser(const char * text, char variable_letter, double variable_value);

    // Whole text as one expression that holds an operator or the variable.
    // The value is written whenever the whole text parses to a finite value,
    // also when the result is false for want of an operator ("42").
    bool parse_checked(double & value);
    // Whole text as one finite expression of any shape.
    bool parse_plain(double & value);

    // The grammar levels, reading from the cursor. The root finder runs the
    // sum level itself with its own whole-text checks.
    double parse_sum();
    double parse_product();
    double parse_power();
    double parse_unary();
    double parse_primary();
    double parse_argument();

    bool         ok() const { return ok_; }
    bool         operator_seen() const { return operator_seen_; }
    bool         variable_used() const { return variable_used_; }
    const char * cursor() const { return cursor_; }
    void         skip_blanks();

private:
    double fail();
    double finite_or_fail(double v);
    bool   parse_whole(double & value);
    bool   starts_name(const char * name) const;
    bool   starts_implicit_operand() const;
    double factorial(double n);

    const char * cursor_;
    char         variable_letter_;
    double       variable_value_;
    bool         ok_            = true;
    bool         operator_seen_ = false;
    bool         variable_used_ = false;
    int          depth_         = 0;
};
