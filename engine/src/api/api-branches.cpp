// Parallel branch continuations: one blocking multi-channel turn.
#include "corvane_llama_moe.h"

#include "api/api-guard.h"
#include "branches/branch-turn.h"
#include "state/engine-mutex.h"
#include "state/engine-state.h"

extern "C" {

int32_t cv_g72_11(const char * roles, const char * contents, int32_t n_msgs, const char * cue, float temperature,
                  int32_t max_tokens, char * out, int32_t out_cap, int32_t * out_len, double * stats_a,
                  double * stats_b) {
    return api_guarded(-1, [&]() -> int32_t {
        engine_lock lock;
        if (g_engine.main_model == nullptr || g_engine.main_ctx == nullptr || roles == nullptr ||
            contents == nullptr || out == nullptr || out_len == nullptr || stats_a == nullptr ||
            stats_b == nullptr || n_msgs <= 0 || out_cap <= 0) {
            return -1;
        }
        // The whole multi-channel turn runs inside this call; a stop counts only while it runs.
        const turn_scope turn;
        return branch_turn({roles, contents, n_msgs, cue, temperature, max_tokens},
                           {out, out_cap, out_len, stats_a, stats_b});
    });
}

}  // extern "C"
