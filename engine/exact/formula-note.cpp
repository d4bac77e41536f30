#include "formula-note.h"

#include "expression-evaluator.h"
#include "expression-parser.h"
#include "shown-value.h"
#include "tables/formula-note-texts.h"
#include "text-format.h"

ch1_formula_note_text ch1_formula_note_for(std::string_view scratch) {
    ch1_formula_note_text out;
    std::string expression;
    double      value = 0.0;
    // The expression read again with its error bound, so that the note says
    // whether the digits it shows are the value; a value with no trusted bound
    // (an integer past 2^53, a near-cancellation) is not verified at all.
    exact_number held;
    if (!expr_evaluate(scratch, expression, value) ||
        !exact_expr_parser(expression.c_str(), 0, 0.0).parse_checked(held) ||
        exactness_of(held) == exactness::unknown) {
        out.note = kFormulaNoteUnverified;
        return out;
    }
    const ch1_shown_value shown = ch1_show_value(held);
    const char *          expr  = expression.c_str();
    if (shown.exact()) {
        out.note        = ch1_format_cut(256, kFormulaNoteExact, expr, shown.digits.c_str());
        out.explanation = ch1_format_cut(192, kFormulaExplanationExact, expr, shown.digits.c_str());
    } else {
        out.note        = ch1_format_cut(256, kFormulaNoteRounded, expr, shown.digits.c_str(), shown.how);
        out.explanation = ch1_format_cut(192, kFormulaExplanationRounded, expr, shown.digits.c_str(), shown.how);
    }
    out.verified = true;
    out.value    = value;
    return out;
}
