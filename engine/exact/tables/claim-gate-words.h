#pragma once

// Word lists the claim gate reads (claim-gate.cpp): what dismisses a
// computation, what asks for another form or another thing, the qualifiers a
// reading must show it used, and the quantities a question may ask for.

#include "phrase-match.h"

#include <cstddef>

// Matched on the words variant (" " + words + " "): the prompt dismisses the
// computation or says the value is not what it wants.
extern const ch1_phrase_table ch1_gate_dismissals;

// Matched on the words variant: the prompt asks for the value in another form
// (words, numerals, another language, code), or for a text that only mentions
// it (a poem, a quiz, an echo).
extern const ch1_phrase_table ch1_gate_other_forms;

// Matched on the words variant: the prompt asks for a second thing beside the
// value (a joke, a person, an explanation); the value goes to the model as its
// note.
extern const ch1_phrase_table ch1_gate_second_asks;

// The first words of a framing sentence before a colon that order something
// else done with what follows ("Echo back: 10 / 2").
extern const char * const * const ch1_gate_framing_words;
extern const size_t               ch1_gate_framing_word_count;

// A qualifier changes the value asked; a reading that shows none of the words
// of its row did not use it ("to 3 decimal places", "compounded monthly",
// "cubic inches", "imperial gallons").
struct ch1_gate_qualifier {
    const char * in_prompt;       // matched on the words variant
    const char * shown[5];        // any of them in the stage's texts (lower case); null ends
};
extern const ch1_gate_qualifier * const ch1_gate_qualifiers;
extern const size_t                     ch1_gate_qualifier_count;

// A question that asks for one quantity of a computation. The claim stands
// only when the stage's texts name that quantity with the claimed value right
// after the name ("Interest earned = $61.68"), or, for the operations, show the
// operator.
struct ch1_gate_asked_quantity {
    const char * in_prompt;  // matched on the words variant
    const char * shown;      // lower case, in the stage's texts
    bool         operation;  // shown is an operator: its presence is enough
};
extern const ch1_gate_asked_quantity * const ch1_gate_asked_quantities;
extern const size_t                          ch1_gate_asked_quantity_count;
