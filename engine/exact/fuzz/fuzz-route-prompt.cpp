// Feeds arbitrary bytes to the router (every stage of its pipeline), the formula evaluator, the parser, the
// formula base lookup and the formula solver's clauses.
// Besides the sanitizers, it checks what the layer promises: an exact value is
// finite, a verified formula note carries a finite value, the record's texts
// stay within their buffers, and an exact value accounts for all the
// arithmetic of the prompt: where the whole expression reads with certainty
// the arithmetic stages give its value and no other, and where it cannot be
// read the stages after the arithmetic phrases give nothing.
#include "ch1-router.h"
#include "expression-evaluator.h"
#include "expression-parser.h"
#include "formula-clauses.h"
#include "formula-lookup.h"
#include "formula-note.h"
#include "math-line.h"
#include "math-text.h"
#include "prompt-variants.h"
#include "root-finder.h"
#include "stages/ch1-stage.h"
#include "whole-arithmetic.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);

    const ch1_result res = ch1_route_prompt(text);
    if (res.exact && !std::isfinite(res.exact_value)) {
        std::abort();
    }
    if (res.explanation.size() > 255 || res.channel_mode < 0 || res.channel_mode > 3) {
        std::abort();
    }
    // No answer block of any stage exceeds its largest buffer, and an answer
    // without a model always routes direct.
    if (res.direct_reply.size() > 1791 || (res.direct && res.channel_mode != 0)) {
        std::abort();
    }

    const whole_arithmetic whole = ch1_read_whole_arithmetic(
        ch1_build_expression_text(ch1_build_math_text(ch1_build_prompt_variants(text).lower)));
    if (whole.kind == whole_arithmetic::reading::certain &&
        (whole.claim == exactness::unknown || !std::isfinite(whole.value.value()))) {
        std::abort();
    }
    static const ch1_stage arithmetic[] = {
        { "arithmetic-phrases", ch1_stage_arithmetic_phrases },
        { "free-expression", ch1_stage_free_expression },
    };
    const ch1_result by_arithmetic = ch1_route_prompt_with_stages(text, arithmetic, 2);
    if (by_arithmetic.exact && whole.kind == whole_arithmetic::reading::certain &&
        by_arithmetic.exact_value != whole.value.value()) {
        std::abort();
    }
    static const ch1_stage after_phrases[] = {
        { "free-expression", ch1_stage_free_expression },
        { "unit-conversions", ch1_stage_unit_conversions },
        { "shopping", ch1_stage_shopping },
        { "travel", ch1_stage_travel },
    };
    const ch1_result by_later = ch1_route_prompt_with_stages(text, after_phrases, 4);
    if (whole.kind == whole_arithmetic::reading::unread && by_later.exact) {
        std::abort();
    }

    const ch1_formula_note_text note = ch1_formula_note_for(text);
    if (note.verified && !std::isfinite(note.value)) {
        std::abort();
    }
    if (note.note.size() > 255 || note.explanation.size() > 191) {
        std::abort();
    }

    // The parser on the raw bytes (up to the first NUL), with and without a variable.
    double v = 0.0;
    if (expr_parser(text.c_str(), 0, 0.0).parse_plain(v) && !std::isfinite(v)) {
        std::abort();
    }
    if (expr_parser(text.c_str(), 'x', 1.5).parse_checked(v) && !std::isfinite(v)) {
        std::abort();
    }

    // An equation: both sides normalised, solved for their single unknown.
    // Only short texts, as the solver's callers hand it one item at a time.
    const size_t eq = text.find('=');
    if (eq != std::string::npos && size <= 256) {
        const std::string left  = normalize_math_line(text.substr(0, eq));
        const std::string right = normalize_math_line(text.substr(eq + 1));
        const char        u     = find_single_unknown(left, right);
        std::vector<double> roots;
        if (u != 0 && ch1_solve_polynomial(left, right, u, roots)) {
            for (const double r : roots) {
                if (!std::isfinite(r)) {
                    std::abort();
                }
            }
        }
    }

    // The formula lookup: a symbolic match keeps to its text sizes; the name
    // rewrites only ever touch names, so they never lengthen a text by more
    // than the products' "*" signs.
    formula_match match;
    if (formula_lookup(text, match) &&
        (match.equation.size() > 127 || match.solved_forms.size() > 255 || match.units.size() > 159)) {
        std::abort();
    }
    std::string collapsed = text;
    collapse_variable_names(collapsed, text);
    if (collapsed.size() > text.size() || expand_implicit_products(text, text).size() > 2 * text.size()) {
        std::abort();
    }

    // The solver's clauses: no verified or solved clause holds a non-finite value.
    if (size <= 1024) {
        for (const audit_clause & c : formula_build_clauses(text)) {
            if (!std::isfinite(c.left_value) || !std::isfinite(c.right_value)) {
                std::abort();
            }
            for (const double r : c.roots) {
                if (!std::isfinite(r)) {
                    std::abort();
                }
            }
        }
    }
    return 0;
}
