// One measured generation: prefill and decode apart.
#pragma once

#include <cstdint>

struct run_timing {
    int32_t prompt_tokens = 0;
    int32_t new_tokens    = 0;   // tokens emitted after the prefill
    double  prefill_ms    = 0.0; // prompt in, first token sampled
    double  decode_ms     = 0.0; // every further token
    int32_t decode_threads = 0;  // the context's compute threads of a single token
    int32_t batch_threads  = 0;  // and of the prompt's batches
};

inline bool same_threads(const run_timing & a, const run_timing & b) {
    return a.decode_threads == b.decode_threads && a.batch_threads == b.batch_threads;
}

inline double prefill_tokens_per_s(const run_timing & t) {
    return t.prefill_ms > 0.0 ? t.prompt_tokens * 1000.0 / t.prefill_ms : 0.0;
}

inline double decode_tokens_per_s(const run_timing & t) {
    return t.decode_ms > 0.0 ? t.new_tokens * 1000.0 / t.decode_ms : 0.0;
}
