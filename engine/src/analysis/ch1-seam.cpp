// The router itself lives in the exact-answer layer; so does the note's text.
// This seam moves the note's findings into the turn fields.
#include "analysis/ch1-seam.h"

#include "formula-note.h"

std::string ch1_formula_note(const ch1_formula_io & io) {
    if (io.note_flag != nullptr) {
        *io.note_flag = true;
    }
    const ch1_formula_note_text text = ch1_formula_note_for(io.scratch != nullptr ? *io.scratch : std::string());
    if (text.verified) {
        if (io.exact_flag != nullptr) {
            *io.exact_flag = true;
        }
        if (io.exact_value != nullptr) {
            *io.exact_value = text.value;
        }
        if (io.explanation != nullptr) {
            *io.explanation = text.explanation;
        }
    }
    return text.note;
}
