#include "stages/ch1-stage.h"

#include "formula-answers.h"
#include "formula-clauses.h"
#include "formula-rotor.h"

// Symbolic formula solver and formula answers: a named formula, a check, an
// equation in one unknown or a worksheet of several lines. The prompt goes in
// unchanged; a prompt without a usable clause leaves the record alone.
ch1_stage_outcome ch1_stage_formula_solver(ch1_stage_input & in, ch1_result & res) {
    const std::vector<audit_clause> clauses = formula_build_clauses(in.prompt);
    if (clauses.empty()) {
        return CH1_STAGE_PASS;
    }
    formula_answer a = formula_answer_for(clauses, formula_rotor_bank_stamp);
    res.exact        = true;
    res.direct       = true;
    res.exact_value  = a.exact_value;
    res.explanation  = std::move(a.explanation);
    res.direct_reply = std::move(a.reply);
    // Only a failed check or an audit with errors sets it; a negation the
    // prompt's words carry stays.
    if (a.negation) {
        res.negation = true;
    }
    return CH1_STAGE_ANSWERED;
}
