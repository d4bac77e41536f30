#include "math-text.h"
#include "stages/ch1-stage.h"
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
    return in.arithmetic_unread || ch1_whole_arithmetic(in).kind == whole_arithmetic::reading::unread;
}

ch1_stage_outcome ch1_answer_whole(const whole_arithmetic & w, ch1_result & res) {
    if (w.kind != whole_arithmetic::reading::certain) {
        return CH1_STAGE_PASS;
    }
    const char * how = w.claim == exactness::exact ? "IEEE-754 exact" : "IEEE-754 rounded";
    res.exact        = true;
    res.exact_value  = w.value.value();
    res.explanation  = ch1_format_cut(256, "%s = %.10g (%s)", w.expression.c_str(), w.value.value(), how);
    return CH1_STAGE_ANSWERED;
}
