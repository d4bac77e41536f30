// Speculative burst with spool file: the rest of the turn in one call, drafted
// by the secondary model when the main model is large enough, while the text
// grows in a spool file that another process may read.
#include "corvane_llama_moe.h"

#include "api/api-guard.h"
#include "burst/burst-emit.h"
#include "burst/finish-tail.h"
#include "burst/speculative-burst.h"
#include "burst/spool-writer.h"
#include "state/engine-mutex.h"
#include "state/engine-state.h"
#include "step/main-token-source.h"
#include "step/token-step.h"
#include "stream/expert-stream.h"
#include "turn/answer-guard.h"

#include <algorithm>

namespace {

struct burst_progress {
    int32_t r      = 0;
    int32_t passes = 0;
    bool    over   = false;  // the turn ended (or failed) inside the think block
};

// A think block is finished with plain steps: the secondary model drafts
// answers, not reasoning.
void drain_think_block(token_source & source, burst_emitter & e, burst_progress & p) {
    std::string piece;
    while (g_engine.think_open && !stop_requested()) {
        g_engine.answer = e.answer;
        const int32_t r = gen_step_token(source, piece);
        p.passes        = g_engine.generated;
        burst_emit_piece(e, piece);
        if (r <= 0) {
            p.r    = r;
            p.over = true;
            return;
        }
    }
}

void run_plain(token_source & source, burst_emitter & e, burst_progress & p) {
    std::string piece;
    for (;;) {
        g_engine.answer = e.answer;
        p.r      = gen_step_token(source, piece);
        p.passes = g_engine.generated;
        if (!piece.empty()) {
            burst_emit_piece(e, piece);
            if (cut_at_role_marker(e.answer)) {
                g_engine.pending_token = -1;
                p.r = 0;
                return;
            }
        }
        if (p.r <= 0) {
            return;
        }
    }
}

}  // namespace

extern "C" {

int32_t cv_g72_21_burst_spool_dlss(const char * spool_path, char * out, int32_t out_cap, int32_t * out_len,
                                   double * stats) {
    return api_guarded(-2, [&]() -> int32_t {
        engine_lock lock;
        if (out == nullptr || out_cap <= 0 || out_len == nullptr || stats == nullptr) {
            return -1;
        }
        *out_len = 0;
        std::fill(stats, stats + k_burst_stats_len, 0.0);
        if (g_engine.main_model == nullptr || g_engine.main_ctx == nullptr || g_engine.main_sampler == nullptr) {
            return -2;
        }
        spool_writer spool;
        spool.open(spool_path);  // without a file the burst runs all the same
        main_token_source source;
        std::string       answer;
        answer.reserve(16384);
        burst_emitter  e{llama_model_get_vocab(g_engine.main_model), answer, spool};
        burst_progress p;

        if (g_engine.think_open) {
            drain_think_block(source, e, p);
        }
        if (!p.over) {
            expert_stream_stats rec{};
            expert_stream_peek_stats(&rec);
            if (speculative_burst_eligible() && speculative_burst_sync_secondary()) {
                const speculative_burst_result s = speculative_burst_run(e, rec.active != 0, p.passes);
                p.r      = s.r;
                p.passes = s.passes;
            } else {
                run_plain(source, e, p);
            }
        }
        if (p.passes <= 0 && g_engine.generated > 0) {
            p.passes = g_engine.generated;
        }
        const double score = turn_answer_guard(answer);  // what it adds reaches the answer, not the spool
        spool.finish();
        return burst_finish_tail(answer, p.r, score, p.passes, out, out_cap, out_len, stats);
    });
}

}  // extern "C"
