/*
 * Reads the prompt as one whole arithmetic expression and keeps the outcome in the stage input, so
 * that later calls reuse it. Once in.whole is set, changing the texts it was read from no longer
 * has any effect on it.
 */
#include "math-text.h"
#include "stages/ch1-stage.h"
#include "shown-value.h"
#include "text-format.h"

const whole_arithmetic & ch1_whole_arithmetic(ch1_stage_input & in) {
    if (!in.whole) {
        if (in.math_text.empty()) {
            in.math_text = ch1_build_math_text(in.variants.lower);
        }
        if (in.expression_text.empty()) {
            in.expression_text = ch1_build_expression_text(in.math_text);
        }
        in.whole = ch1_read_whole_arithmetic(in.expression_text);
    }
    return *in.whole;
}

bool ch1_arithmetic_unread(ch1_stage_input & in) {
    // The flag is tested first, so a prompt already marked as unread costs no reading.
    return in.arithmetic_unread || ch1_whole_arithmetic(in).kind == whole_arithmetic::reading::unread;
}

ch1_stage_outcome ch1_answer_whole(const whole_arithmetic & w, ch1_result & res) {
    if (w.kind != whole_arithmetic::reading::certain) {
        return CH1_STAGE_PASS;
    }
    // An exact value is shown in all its digits (20! is 2432902008176640000,
    // not 2.432902008e+18); one that has too many for that says so.
    const ch1_shown_value shown = ch1_show_value(w.value);
    res.exact       = true;
    // The double can be rounded where the exact value is not: 9007199254740993 becomes
    // 9007199254740992 here.
    res.exact_value = w.value.value();
    res.explanation = ch1_format_cut(256, "%s = %s (%s)", w.expression.c_str(), shown.digits.c_str(), shown.how);
    return CH1_STAGE_ANSWERED;
}
