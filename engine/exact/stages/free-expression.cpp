#include "stages/ch1-stage.h"

// A free arithmetic expression anywhere in the prompt. Not built yet: finds nothing.
ch1_stage_outcome ch1_stage_free_expression(ch1_stage_input & in, ch1_result & res) {
    (void) in;
    (void) res;
    return CH1_STAGE_PASS;
}
