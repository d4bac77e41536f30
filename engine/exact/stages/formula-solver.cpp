#include "stages/ch1-stage.h"

// Symbolic formula solver and formula answers. Not built yet: finds nothing.
ch1_stage_outcome ch1_stage_formula_solver(ch1_stage_input & in, ch1_result & res) {
    (void) in;
    (void) res;
    return CH1_STAGE_PASS;
}
