#pragma once

// The formula solver's replies, built from its clauses: the formula block with
// its rotor stamp, the check, error and solver blocks, and the multi-line
// audit.

#include "formula-clauses.h"

#include <cstdint>
#include <string>
#include <vector>

// The rotor stamp of a formula's rotor step: its angle in degrees and its
// 32-bit signature. The layer has no rotor of its own; the caller supplies it.
struct formula_rotor_stamp {
    unsigned angle = 0;
    uint32_t signature = 0;
};

using formula_rotor = formula_rotor_stamp (*)(uint32_t rotor_step);

struct formula_answer {
    double      exact_value = 0.0; // the last clause's left value
    bool        negation = false;  // a failed check, or an audit with errors
    std::string explanation;
    std::string reply;
};

// The answer to a non-empty list of clauses.
formula_answer formula_answer_for(const std::vector<audit_clause> & clauses, formula_rotor rotor);
