#pragma once

// The formula note of a formula-first turn: the model was asked to write its
// whole calculation as one arithmetic expression; the note evaluates what it
// wrote and gives a line to feed back, with the verified number or a warning.

#include <string>
#include <string_view>

struct ch1_formula_note_text {
    std::string note;         // the line to feed to the model
    bool        verified = false;
    double      value    = 0.0;  // with verified
    std::string explanation;     // with verified
};

ch1_formula_note_text ch1_formula_note_for(std::string_view scratch);
