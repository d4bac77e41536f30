// Blocking finish of the running turn: the token step to the end in one call,
// cut to a short answer.
#include "corvane_llama_moe.h"

#include "api/api-guard.h"
#include "burst/finish-cuts.h"
#include "burst/finish-tail.h"
#include "state/engine-mutex.h"
#include "state/engine-state.h"
#include "step/main-token-source.h"
#include "step/token-step.h"

#include <algorithm>

extern "C" {

int32_t cv_g72_10(char * buf, int32_t cap, int32_t * out_len, double * stats) {
    return api_guarded(-2, [&]() -> int32_t {
        engine_lock lock;
        if (buf == nullptr || cap <= 0 || out_len == nullptr || stats == nullptr) {
            return -1;
        }
        *out_len = 0;
        std::fill(stats, stats + k_burst_stats_len, 0.0);
        if (g_engine.main_model == nullptr || g_engine.main_ctx == nullptr || g_engine.main_sampler == nullptr) {
            return -2;
        }
        main_token_source source;
        std::string       answer;
        answer.reserve(4096);
        std::string piece;
        int32_t     r = 0;
        for (;;) {
            // The engine's copy of the answer is refreshed before each step, so the step works
            // with the text as it stands after the last piece.
            g_engine.answer = answer;
            r = gen_step_token(source, piece);
            // The piece is appended before r is looked at, so text that arrives together with the
            // end of the turn is kept.
            if (!piece.empty()) {
                answer += piece;
                if (finish_cut_after_piece(answer)) {
                    // The cut ends the turn between two steps. The pending token is dropped so
                    // that no later step continues past the cut, and r becomes 0 so the result
                    // reads as a normal end rather than as more to come.
                    g_engine.pending_token = -1;
                    r = 0;
                    break;
                }
            }
            if (r <= 0) {
                break;
            }
        }
        // Trimming comes before the guard: the guard may add text to the answer, and its score
        // then belongs to the trimmed answer that is returned.
        finish_clause_trim(answer);
        const double score = turn_answer_guard(answer);
        return burst_finish_tail(answer, r, score, g_engine.analysis_tokens + g_engine.think_tokens, buf, cap,
                                 out_len, stats);
    });
}

}  // extern "C"
