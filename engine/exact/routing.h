#pragma once

// The router's own reading of a prompt, apart from the computing stages: the
// negation scan before them, and after them the cues and topic flags, the
// offline and canned replies and the channel decision.

#include "ch1-result.h"
#include "prompt-variants.h"

#include <cstddef>

// Cues that steer routing but are not kept in the record.
struct ch1_cues {
    bool   has_digit  = false;
    size_t word_count = 0;
    bool   reasoning  = false; // asks why / how / for a comparison
    bool   depth      = false; // asks for a long, thorough answer
    bool   fact_raw   = false; // reads like a fact question
    bool   fact_gated = false; // ... and nothing else in it asks for more than one channel
    // the prompt asks for more than the exact value: the value is the model's note
    bool   second_request = false;
};

// Sets negation and appends every negation word found, in table order.
void ch1_scan_negations(const ch1_prompt_variants & v, ch1_result & res);

// Topic flags and the offline reply; returns the cues for the later steps.
ch1_cues ch1_read_cues_and_topics(const ch1_prompt_variants & v, ch1_result & res);

// A canned reply for short small talk that nothing else claimed.
void ch1_apply_canned_reply(const ch1_prompt_variants & v, const ch1_cues & cues, ch1_result & res);

// Channel mode, channel count and route tag: the first rule that applies.
void ch1_decide_channels(const ch1_cues & cues, ch1_result & res);
