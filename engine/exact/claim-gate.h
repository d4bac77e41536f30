#pragma once

// The one gate every stage's claim passes before the record is final. A stage
// reads the part of the prompt it knows; the gate reads the whole prompt and
// the texts the stage shows (its explanation and its reply, which name what it
// read) and decides whether the value may stand as the answer:
//   (a) nothing in the prompt dismisses the computation ("do not calculate");
//   (b) the request as a whole asks for the value, not another form of it
//       (words, numerals, another language, code, a quiz) and no framing
//       sentence before a colon asks for something else;
//   (c) every number and qualifier in the prompt is one the stage shows it read;
//   (d) the quantity asked (the interest, the tax, the saving, the original
//       price, the difference) is the one computed.
// A prompt that also asks for a second thing keeps the value only as a note
// for the model, never as the whole answer.

#include "ch1-result.h"
#include "prompt-variants.h"

enum class ch1_claim_verdict {
    stands,     // the value is the answer
    note_only,  // the value is right, but the prompt asks for more: the model answers with it as a note
    withdrawn,  // the value is not what the prompt asks for: no claim
};

// Which rule decided; "" when the claim stands.
struct ch1_claim_judgement {
    ch1_claim_verdict verdict = ch1_claim_verdict::stands;
    const char *      rule    = "";
};

// Judges the claim a stage left in res (res.exact set) against the prompt.
// With context_numbers, numbers in the sentences the stage read from need not
// all be shown (the whole-arithmetic reading has judged them context).
ch1_claim_judgement ch1_judge_claim(const ch1_prompt_variants & v, const ch1_result & res, bool context_numbers);
