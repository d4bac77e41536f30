#include "stages/ch1-stage.h"

// Travel time and distance from a speed. Not built yet: finds nothing.
ch1_stage_outcome ch1_stage_travel(ch1_stage_input & in, ch1_result & res) {
    (void) in;
    (void) res;
    return CH1_STAGE_PASS;
}
