#include "stages/ch1-stage.h"

// Safety interlock calculators. Not built yet: finds nothing.
ch1_stage_outcome ch1_stage_interlock_calculators(ch1_stage_input & in, ch1_result & res) {
    (void) in;
    (void) res;
    return CH1_STAGE_PASS;
}
