// Streaming token steps: one token of the running turn per call.
#include "corvane_llama_moe.h"

#include "api/api-guard.h"
#include "state/engine-mutex.h"
#include "state/engine-state.h"
#include "step/main-token-source.h"
#include "step/stream-step.h"

#include <algorithm>

extern "C" {

int32_t cv_g72_08_v2(char * buf, int32_t cap, int32_t * out_len, double * stats) {
    return api_guarded(-2, [&]() -> int32_t {
        engine_lock lock;
        if (buf == nullptr || out_len == nullptr || stats == nullptr || cap <= 0) {
            return -1;
        }
        *out_len = 0;
        if (g_engine.main_model == nullptr || g_engine.main_ctx == nullptr || g_engine.main_sampler == nullptr) {
            return -2;
        }
        // The source is built anew for each call, so whatever one step leaves for the next has to
        // live in the engine state, not in this object.
        main_token_source source;
        return stream_step(source, buf, cap, out_len, stats);
    });
}

int32_t cv_g72_09(char * buf, int32_t cap, int32_t * out_len, double * stats) {
    return cv_g72_08_v2(buf, cap, out_len, stats);
}

int32_t cv_g72_08(char * buf, int32_t cap, int32_t * out_len, double * stats) {
    // The step writes its full set of stats, but callers of this export get only the first eight.
    // The local array takes the full set, so their shorter buffer is not overrun. It starts
    // zeroed, so a step that fails early reports zeros, and stats may be null here.
    double full[k_step_stats_len] = {};
    const int32_t r = cv_g72_08_v2(buf, cap, out_len, full);
    if (stats != nullptr) {
        std::copy(full, full + 8, stats);
    }
    return r;
}

}  // extern "C"
