#include "stages/ch1-stage.h"

// Roots, percent off/of, tip and tax, squared and cubed; builds in.math_text first. Not built yet: finds nothing.
ch1_stage_outcome ch1_stage_arithmetic_phrases(ch1_stage_input & in, ch1_result & res) {
    (void) in;
    (void) res;
    return CH1_STAGE_PASS;
}
