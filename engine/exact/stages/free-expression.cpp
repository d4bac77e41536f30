#include "stages/ch1-stage.h"

// The prompt's arithmetic as one expression, evaluated when it reads as one
// with certainty (see whole-arithmetic.h): "5 times 6 plus 1" is 31, "What is
// 15% of 80 plus 12?" is 24. Two separate expressions, or arithmetic mixed with
// words that carry more of it, give no value.
ch1_stage_outcome ch1_stage_free_expression(ch1_stage_input & in, ch1_result & res) {
    // Fewer bytes than "2+2" is a number or a sign, not an expression.
    constexpr size_t shortest_expression = 3;
    if (in.arithmetic_unread) {
        return CH1_STAGE_PASS;
    }
    const whole_arithmetic & w = ch1_whole_arithmetic(in);
    if (w.expression.size() < shortest_expression) {
        return CH1_STAGE_PASS;
    }
    return ch1_answer_whole(w, res);
}
