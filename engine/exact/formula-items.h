#pragma once

// The pieces of a formula or worksheet prompt that the formula solver works
// through: its items (lines, or the equations of a line cut at "," and ";"),
// and the substitution of given values into an equation.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The prompt cut at line feeds. A line holding "=" and "," or ";" is cut at
// each of them outside parentheses when that gives two or more pieces, every
// one an equation ("x = 3, y = 4"); otherwise the line is one item
// ("f(1,2) = 3", "2 = x, 5"). Items are trimmed; empty ones are dropped.
std::vector<std::string> formula_split_items(std::string_view prompt);

using known_value = std::pair<char, double>;

// Each small letter that touches no other letter and names a known value (the
// first pair with that letter) is replaced by "(value)", printed with "%.12g":
// with x = 3, "2x+1" is "2(3)+1" and "x2" is "(3)2", while "max" stays.
std::string substitute_known_values(std::string_view text, const std::vector<known_value> & pairs);
