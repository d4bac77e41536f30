#pragma once

// The two rewrites of a prompt that the arithmetic stages read. The math text
// spells symbols and constant words as arithmetic (√ π τ φ ² ³, brackets,
// thousands commas, pi/tau/phi); the expression text, built from it, spells
// operators and implicit products out (× ÷ −, "x" as times, "2(3)" as "2*(3)",
// "times", "plus" and the like).

#include <string>
#include <string_view>

std::string ch1_build_math_text(std::string_view lower);
std::string ch1_build_expression_text(std::string_view math_text);

// Replaces every occurrence of phrase, left to right, without rescanning the
// replacements.
void replace_all(std::string & text, std::string_view phrase, std::string_view replacement);
