#pragma once

// The lines of the formula note. A value whose digits are the value is called
// exact; any other carries the label the expression reader gives it, in the
// note and in the explanation alike. Printed through ch1_format_cut.

// The expression and its digits, exactly.
inline constexpr char kFormulaNoteExact[] = "\nCH1 exact IEEE-754: %s = %s. Use this verified number in the final answer.";
inline constexpr char kFormulaExplanationExact[] = "%s = %s (model formula, CH1 exact)";

// The expression, its digits and their label ("IEEE-754 rounded", "IEEE-754
// exact, shown rounded").
inline constexpr char kFormulaNoteRounded[] =
    "\nCH1 IEEE-754: %s = %s (%s). Use this verified number in the final answer and say that it is rounded.";
inline constexpr char kFormulaExplanationRounded[] = "%s = %s (model formula, %s)";

inline constexpr char kFormulaNoteUnverified[] =
    "\nCH1: formula not machine-verifiable; answer carefully with the numbers given.";
