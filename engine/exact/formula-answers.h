#pragma once

// The formula solver's replies, built from its clauses: the formula block with
// its rotor stamp, the check, error and solver blocks, and the multi-line
// audit.

#include "formula-clauses.h"
#include "formula-rotor.h"

#include <string>
#include <vector>

struct formula_answer {
    double      exact_value = 0.0; // the last clause's left value
    bool        negation = false;  // a failed check, or an audit with errors
    std::string explanation;
    std::string reply;
};

// The answer to a non-empty list of clauses.
formula_answer formula_answer_for(const std::vector<audit_clause> & clauses, formula_rotor rotor);
