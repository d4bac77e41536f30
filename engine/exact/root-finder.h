#pragma once

// Real roots of an equation in one letter, given as its two side texts. A
// quadratic fit through the residuals at 0, 1 and -1 (checked at 2) is solved
// exactly when it holds; otherwise a secant search runs from seven fixed
// seeds. Every side is evaluated by the expression parser with the letter
// bound to the trial value.

#include <string>
#include <vector>

// left - right at x, and the larger of |left|, |right| and 1. False when a side
// does not parse as a whole to a finite value, or neither side reads the letter.
bool equation_residual(const std::string & left, const std::string & right, char letter, double x, double & residual,
                       double & scale);

// Appends x when its residual is small against the scale and no kept root
// lies within 1e-5 (relative) of it; a magnitude below 1e-11 counts as 0.
void add_root_candidate(const std::string & left, const std::string & right, char letter, std::vector<double> & roots,
                        double x);

// The roots, ascending; true when there is at least one. An identity (the
// residual vanishes at every seed) has no root list: false, roots empty.
bool ch1_solve_polynomial(const std::string & left, const std::string & right, char letter, std::vector<double> & roots);
