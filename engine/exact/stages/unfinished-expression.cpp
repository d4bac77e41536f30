#include "stages/ch1-stage.h"

// A bare number or an expression missing its last operand gets an input hint in
// direct_reply (with direct) and CH1_STAGE_RETURN_NOW. Not built yet: finds nothing.
ch1_stage_outcome ch1_stage_unfinished_expression(ch1_stage_input & in, ch1_result & res) {
    (void) in;
    (void) res;
    return CH1_STAGE_PASS;
}
