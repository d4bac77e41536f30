// Until the router's stages exist the engine finds nothing in a prompt: every
// turn takes one channel and the formula note is silent.
#include "analysis/ch1-seam.h"

ch1_result ch1_route_prompt(std::string_view /*prompt*/) noexcept {
    return ch1_result{};
}

std::string ch1_formula_note(const ch1_formula_io & io) {
    if (io.note_flag != nullptr) {
        *io.note_flag = true;
    }
    return {};
}
