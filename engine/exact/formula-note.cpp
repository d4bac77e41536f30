#include "formula-note.h"

#include "expression-evaluator.h"
#include "text-format.h"

ch1_formula_note_text ch1_formula_note_for(std::string_view scratch) {
    ch1_formula_note_text out;
    std::string expression;
    double      value = 0.0;
    if (!expr_evaluate(scratch, expression, value)) {
        out.note = "\nCH1: formula not machine-verifiable; answer carefully with the numbers given.";
        return out;
    }
    out.note = ch1_format_cut(256, "\nCH1 exact IEEE-754: %s = %.10g. Use this verified number in the final answer.",
                              expression.c_str(), value);
    out.verified    = true;
    out.value       = value;
    out.explanation = ch1_format_cut(192, "%s = %.10g (model formula, CH1 exact)", expression.c_str(), value);
    return out;
}
