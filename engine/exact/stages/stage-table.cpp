#include "stages/ch1-stage.h"

#include <iterator>

namespace {

// The order matters: the pi digit first, then the fixed-answer calculators
// (formula, interlock, rotor with the canned answers), then the arithmetic
// family from the narrowest wording to the broadest, and the input hint last.
const ch1_stage default_stages[] = {
    { "pi-digit",              ch1_stage_pi_digit },
    { "formula-solver",        ch1_stage_formula_solver },
    { "interlock-calculators", ch1_stage_interlock_calculators },
    { "rotor-calculators",     ch1_stage_rotor_calculators },
    { "arithmetic-phrases",    ch1_stage_arithmetic_phrases, ch1_number_reading::arithmetic },
    { "free-expression",       ch1_stage_free_expression, ch1_number_reading::arithmetic },
    { "unit-conversions",      ch1_stage_unit_conversions },
    { "shopping",              ch1_stage_shopping },
    { "travel",                ch1_stage_travel },
    // what no reading above answered, read as a whole plain question
    { "plain-questions",       ch1_stage_plain_questions },
    { "unfinished-expression", ch1_stage_unfinished_expression },
};

} // namespace

const ch1_stage * ch1_default_stages() {
    return default_stages;
}

size_t ch1_default_stage_count() {
    return std::size(default_stages);
}
