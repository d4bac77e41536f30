#include "stages/ch1-stage.h"

// The n-th decimal of pi. Not built yet: finds nothing.
ch1_stage_outcome ch1_stage_pi_digit(ch1_stage_input & in, ch1_result & res) {
    (void) in;
    (void) res;
    return CH1_STAGE_PASS;
}
