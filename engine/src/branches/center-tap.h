// Center-tap decoding: one answer picked token by token from the combined
// logits of several styled branches of the same prompt (KV sequences 0 to 5),
// or, with a compatible secondary model and the stream off, from two
// branches whose positions the secondary drafts ahead.
#pragma once

#include "branches/answer-pieces.h"

#include <cstdint>

struct center_tap_output {
    char *          out;
    int32_t         out_cap;
    int32_t *       out_len;
    double *        stats;                 // double[10]
    answer_piece_fn piece      = nullptr;  // the answer while it is made, or none
    void *          piece_user = nullptr;
};

// Runs under the engine mutex with the arguments checked, out_len, stats and
// the vortex record zeroed. 0 answered (also after a stop, with the text so
// far); -2 no model; -3 / -4 the prompt gives no tokens / fails to tokenise;
// -5 a prefix fails to tokenise; -6 / -7 the prefill / prefix batch failed;
// -8 a branch's logits were missing; -(r)-10 a step's decode failed (the text
// so far is returned).
int32_t center_tap_run(const char * prompt, int32_t n_branch_sel, int32_t max_tokens, float k,
                       const center_tap_output & o);
