// The router itself lives in the exact-answer layer. Until its formula check
// exists the formula note is silent.
#include "analysis/ch1-seam.h"

std::string ch1_formula_note(const ch1_formula_io & io) {
    if (io.note_flag != nullptr) {
        *io.note_flag = true;
    }
    return {};
}
