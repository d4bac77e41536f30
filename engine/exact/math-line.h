#pragma once

// One side of a written equation, as typed or as text recognition reads it
// from a photographed worksheet, made readable for the expression parser:
// lower case, exercise labels and numbering stripped, Unicode operators and
// the constants π τ φ in ASCII, the usual letter/digit confusions repaired
// ("1o0" is 100, "|0" is 10, an isolated "l" is 1), and implicit products
// written out ("2(3)" is "2*(3)", "3 x 4" is "3 * 4").
//
// When the equation's unknown is x, an "x" before "(" stays the variable:
// "2x(x+1)" is 2·x·(x+1), not 2·(x+1).

#include <string>
#include <string_view>

std::string normalize_math_line(std::string_view text, char unknown = 0);
