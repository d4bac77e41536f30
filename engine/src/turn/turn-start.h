// Beginning a chat turn on the main model: guard, compaction, prompt,
// prefill with key-value prefix reuse, sampler chain and first token.
#pragma once

#include <cstdint>

struct turn_request {
    const char * roles;
    const char * contents;
    int32_t      n_msgs;
    const char * cue;
    int32_t      mode;
    float        temperature;
    int32_t      max_tokens;
};

// Runs under the engine mutex. 0 ready; -1 bad arguments; -2 nothing to use
// or stopped; -3 no prompt tokens; -4 tokenisation failed; -17 refused;
// -(r)-10 the prefill failed. stats: double[8].
int32_t turn_start(const turn_request & request, double * stats);

// Prefix tokens that must match before the cached keys and values are kept.
inline constexpr int32_t k_min_reused_prefix = 16;
