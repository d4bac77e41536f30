#pragma once

// The formula layer's static knowledge: the named formulas with their typed
// keys and display texts, and the rewrite tables that map the ways a person or
// a camera writes a formula onto those keys. The data lives in
// formula-base.cpp; the lookup that reads it in formula-lookup.cpp.

#include <cstddef>

// Keys are lower case without blanks and compared whole with the compact key
// the lookup builds. The rotor step selects the slot that stamps the answer.
struct formula_record {
    const char * keys[3];
    unsigned     rotor_step;
    const char * equation;
    const char * name;
    const char * solved_forms; // rearrangements separated by "  |  "
    const char * units;
};

struct formula_rewrite {
    const char * text;
    const char * becomes;
};

extern const formula_record formula_base[];
extern const size_t         formula_base_count;

// Whole compact key -> canonical key of the base.
extern const formula_rewrite formula_aliases[];
extern const size_t          formula_alias_count;

// Applied anywhere in the key, in order: digits a camera or a keyboard leaves
// as plain digits where an exponent is meant.
extern const formula_rewrite exponent_fixes[];
extern const size_t          exponent_fix_count;

// Unicode symbols and spelled Greek/delta prefixes, folded in order.
extern const formula_rewrite formula_unicode_folding[];
extern const size_t          formula_unicode_folding_count;

// Function and Greek names that never count as variable letters, removed in order.
extern const char * const protected_names[];
extern const size_t       protected_name_count;

// Subscripted and thermodynamic names -> single letters, applied in order.
extern const formula_rewrite variable_collapse_table[];
extern const size_t          variable_collapse_count;

// Juxtaposed letter groups of common formulas, spelled as products.
extern const formula_rewrite implicit_product_table[];
extern const size_t          implicit_product_count;
