// For the benchmark's automatic side: the engine as it ships, plus one name
// that tells which counts the main context works with, so that the bench can
// print what the timing chose.
#include "state/engine-state.h"
#include "threads/compute-threads.h"

#include <llama.h>

extern "C" __attribute__((visibility("default"))) void bench_main_threads(int32_t * decode, int32_t * batch) {
    *decode = g_engine.main_ctx != nullptr ? llama_n_threads(g_engine.main_ctx) : 0;
    *batch  = g_engine.main_ctx != nullptr ? llama_n_threads_batch(g_engine.main_ctx) : 0;
}

// The count the main context gives a prompt batch of tokens (the turn's own
// decodes judge it apart from the timed batch count).
extern "C" __attribute__((visibility("default"))) int32_t bench_prompt_threads(int32_t tokens) {
    return compute_threads_for_batch(g_engine.main_ctx, tokens);
}
