// Turn start: builds and prefills the prompt of a chat turn.
// Until the prefill exists no turn can be started: with a model loaded the
// call reports that there is no message to use.
#include "corvane_llama_moe.h"

#include "api/api-guard.h"
#include "state/engine-mutex.h"
#include "state/engine-state.h"

#include <algorithm>

extern "C" {

int32_t cv_g72_06(const char * roles, const char * contents, int32_t n_msgs, const char * /*cue*/,
                  int32_t /*mode*/, float /*temperature*/, int32_t /*max_tokens*/, double * stats) {
    return api_guarded(-1, [&]() -> int32_t {
        engine_lock lock;
        if (g_engine.main_model == nullptr || g_engine.main_ctx == nullptr || roles == nullptr ||
            contents == nullptr || stats == nullptr || n_msgs <= 0) {
            return -1;
        }
        g_stop_flag.store(false, std::memory_order_relaxed);
        std::fill(stats, stats + 8, 0.0);
        return -2;
    });
}

int32_t cv_g72_07(const char * roles, const char * contents, int32_t n_msgs, float temperature,
                  int32_t max_tokens, double * stats) {
    return cv_g72_06(roles, contents, n_msgs, nullptr, 1, temperature, max_tokens, stats);
}

}  // extern "C"
