#include "stages/ch1-stage.h"

namespace {

// A prompt that asks why or how a conversion works wants an explanation, not
// the converted number.
bool asks_about_conversion(const std::string & math_text) {
    return math_text.find("why") != std::string::npos || math_text.find("explain") != std::string::npos ||
           math_text.find("compare") != std::string::npos;
}

} // namespace

// Unit conversions and a few fixed facts. Not built yet: finds nothing.
ch1_stage_outcome ch1_stage_unit_conversions(ch1_stage_input & in, ch1_result & res) {
    if (asks_about_conversion(in.math_text)) {
        return CH1_STAGE_PASS;
    }
    (void) res;
    return CH1_STAGE_PASS;
}
