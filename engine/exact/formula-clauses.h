#pragma once

// What the formula solver makes of a prompt before it answers: one audit
// clause per item that is a checked equation, an evaluated expression, a given
// value, a solved equation or a known formula. The answer texts are built from
// these clauses.

#include "formula-lookup.h"

#include <string>
#include <string_view>
#include <vector>

struct audit_clause {
    std::string         left;   // as written, trimmed; the whole item for a formula or expression
    std::string         right;  // as written, trimmed; empty when there is none
    bool                statement = false;
    bool                correct = false;
    bool                solved = false;
    bool                formula = false;
    bool                given = false;
    char                letter = 0;  // of a given value or a solved equation
    std::vector<double> roots;       // ascending; a solved equation only
    double              left_value = 0.0;
    double              right_value = 0.0;
    formula_match       match;       // a formula clause only
};

inline constexpr size_t formula_max_known_values = 12;

// Two sides agree when they are equal up to double rounding: a check that
// differs in any digit a person wrote is an error, never "verified".
bool formula_sides_agree(double a, double b);

// The clauses of the prompt, in item order; empty when the prompt is no
// formula, equation or worksheet (a question, a lone expression).
std::vector<audit_clause> formula_build_clauses(std::string_view prompt);
