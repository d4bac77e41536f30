// The multi-channel turn: two or four channels continue one prompt side by
// side in KV sequences 0 to n - 1 and their sentences are merged.
#pragma once

#include <cstdint>

struct branch_request {
    const char * roles;
    const char * contents;
    int32_t      n_msgs;
    const char * cue;
    float        temperature;
    int32_t      max_tokens;
};

struct branch_output {
    char *    out;
    int32_t   out_cap;
    int32_t * out_len;
    double *  stats_a;  // double[8], prefill
    double *  stats_b;  // double[12], generation (burst_stats layout)
};

// Runs under the engine mutex with the arguments checked. 0 (also after a
// stop); -2 no message or a stop asked for before the turn; -4 / -5 the
// prompt gives no tokens / fails to tokenise; -7 an opening fails to
// tokenise; -(r)-10 / -(r)-20 the prompt / opening batch failed; -30-r a
// channel pass failed (the text so far is returned).
int32_t branch_turn(const branch_request & request, const branch_output & output);

// Test switch: the next single-batch prefill reports a failure without
// decoding, so that the chunked retry runs.
void branch_turn_fail_next_single_batch();
