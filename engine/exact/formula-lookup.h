#pragma once

// Recognising one line of text as a formula of the base, and the two name
// rewrites the solver applies to an equation before solving it. The tables
// live in tables/formula-base.*.

#include <cstdint>
#include <string>
#include <string_view>

// A base row's texts, or texts built for one symbolic equation. A match owns
// its texts, so a later lookup never changes an earlier match.
struct formula_match {
    uint32_t    rotor_step = 0;
    std::string equation;     // symbolic: at most 127 bytes
    std::string name;
    std::string solved_forms; // symbolic: at most 255 bytes
    std::string units;        // symbolic: at most 159 bytes
};

// The rotor step and name of a symbolic result.
inline constexpr uint32_t formula_symbolic_rotor_step = 60;
inline constexpr const char * formula_symbolic_name = "Symbolic Algebraic / Scientific Formula";

// The compact key of a line: ASCII capitals made small, Unicode symbols
// folded, blanks, brackets, "*", "<", ">" and "_" dropped, a whole-key alias
// replaced by its canonical form; base keys are kept as they are, any other
// key gets the exponent fixes ("mc2" -> "mc^2").
std::string formula_compact_key(std::string_view text);

// True when the whole text is a formula of the base, or an equation in two or
// more letters short and word-free enough to be symbolic; match is written
// only then.
bool formula_lookup(std::string_view text, formula_match & match);

// Rewrites subscripted and thermodynamic names to single letters ("t_h" is
// "t", "du" is "u"), each only where it stands as a name of its own. A name
// keeps its spelling when text or context (the rest of the worksheet) also
// holds another name of the same letter, or the letter itself: T_C and T_H
// stay two variables.
void collapse_variable_names(std::string & text, std::string_view context = {});

// A copy with the names collapsed and juxtaposed letters of common formulas
// spelled as products ("2nrt" is "2n*r*t").
std::string expand_implicit_products(std::string_view text, std::string_view context = {});
