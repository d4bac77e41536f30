#include "stages/ch1-stage.h"

// Shopping totals, budgets, change, bill splits and costs. Not built yet: finds nothing.
ch1_stage_outcome ch1_stage_shopping(ch1_stage_input & in, ch1_result & res) {
    (void) in;
    (void) res;
    return CH1_STAGE_PASS;
}
