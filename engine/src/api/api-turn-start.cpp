// Turn start: builds and prefills the prompt of a chat turn.
#include "corvane_llama_moe.h"

#include "api/api-guard.h"
#include "state/engine-mutex.h"
#include "state/engine-state.h"
#include "turn/turn-start.h"

extern "C" {

int32_t cv_g72_06(const char * roles, const char * contents, int32_t n_msgs, const char * cue, int32_t mode,
                  float temperature, int32_t max_tokens, double * stats) {
    return api_guarded(-1, [&]() -> int32_t {
        engine_lock lock;
        // The turn runs from here until its last step; a turn that could not
        // start is over at once.
        turn_begin();
        const int32_t r = turn_start({roles, contents, n_msgs, cue, mode, temperature, max_tokens}, stats);
        if (r != 0) {
            turn_end();
        }
        return r;
    });
}

int32_t cv_g72_07(const char * roles, const char * contents, int32_t n_msgs, float temperature,
                  int32_t max_tokens, double * stats) {
    return cv_g72_06(roles, contents, n_msgs, nullptr, 1, temperature, max_tokens, stats);
}

}  // extern "C"
