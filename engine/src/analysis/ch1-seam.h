// The engine's first look at a prompt and the formula note of a turn: the two
// points where the turn code consults the exact-answer layer.
#pragma once

// ch1_result and ch1_route_prompt: the exact-answer layer's router
// (engine/exact). It needs no model, never throws and always returns a filled
// record.
#include "ch1-result.h"
#include "ch1-router.h"

#include <string>

// The turn fields the formula note reads and writes.
struct ch1_formula_io {
    const std::string * scratch;      // model text of the formula-first phase
    bool *              note_flag;    // set by every call: the note runs once per turn
    bool *              exact_flag;
    double *            exact_value;
    std::string *       explanation;
};

// Sets the note flag, evaluates the scratch text and returns the note to feed
// to the model; a verified formula also sets the three exact-value fields.
std::string ch1_formula_note(const ch1_formula_io & io);
