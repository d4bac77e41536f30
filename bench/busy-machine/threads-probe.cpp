// For the benchmark's automatic side: the engine as it ships, plus one name
// that tells which counts the main context works with, so that the bench can
// print what the timing chose.
#include "state/engine-state.h"

#include <llama.h>

extern "C" __attribute__((visibility("default"))) void bench_main_threads(int32_t * decode, int32_t * batch) {
    *decode = g_engine.main_ctx != nullptr ? llama_n_threads(g_engine.main_ctx) : 0;
    *batch  = g_engine.main_ctx != nullptr ? llama_n_threads_batch(g_engine.main_ctx) : 0;
}
