// Center-tap contrastive decoding and its record.
#include "corvane_llama_moe.h"

#include "api/api-guard.h"
#include "branches/center-tap.h"
#include "state/engine-mutex.h"
#include "state/engine-state.h"

#include <algorithm>

extern "C" {

// Same run without a piece callback: the text reaches the caller only through out once the whole
// turn has ended.
int32_t cv_g72_23_centertap_phantom_burst(const char * prompt, int32_t n_branch_sel, int32_t max_tokens, float k,
                                          char * out, int32_t out_cap, int32_t * out_len, double * stats) {
    return cv_g72_23_centertap_phantom_stream(prompt, n_branch_sel, max_tokens, k, out, out_cap, out_len, stats,
                                              nullptr, nullptr);
}

int32_t cv_g72_23_centertap_phantom_stream(const char * prompt, int32_t n_branch_sel, int32_t max_tokens, float k,
                                           char * out, int32_t out_cap, int32_t * out_len, double * stats,
                                           cv_g72_text_piece_fn on_piece, void * user) {
    return api_guarded(-2, [&]() -> int32_t {
        engine_lock lock;
        if (prompt == nullptr || out == nullptr || out_cap <= 0 || out_len == nullptr || stats == nullptr) {
            // A call rejected here leaves stats and the vortex record of the previous run as they
            // were, because both are reset only after the arguments pass.
            return -1;
        }
        *out_len = 0;
        // The caller's stats array must have room for ten doubles, since ten are written even when
        // the run fails.
        std::fill(stats, stats + 10, 0.0);
        for (auto & slot : g_engine.vortex_stats) {
            slot.store(0.0, std::memory_order_relaxed);
        }
        // The whole contrastive turn runs inside this call; a stop counts only while it runs.
        const turn_scope turn;
        const int32_t r = center_tap_run(prompt, n_branch_sel, max_tokens, k, {out, out_cap, out_len, stats, on_piece, user});
        // Codes from -9 to -1 mean nothing was generated, so length and stats are wiped again in
        // case the run had already filled some of them. A result of -3 comes back with zeros,
        // while -10 or lower keeps what the run wrote, as zero and positive results do.
        if (r < 0 && r > -10) {
            // A call that did not get to generate reports nothing.
            *out_len = 0;
            std::fill(stats, stats + 10, 0.0);
        }
        return r;
    });
}

// Takes no engine mutex, so it can be polled while a run holds it. Each slot is loaded on its own,
// so the values may belong to slightly different moments. The out array needs one double for each
// slot of vortex_stats.
void cv_g72_25_centertap_vortex_stats(double * out) {
    if (out == nullptr) {
        return;
    }
    for (size_t i = 0; i < g_engine.vortex_stats.size(); ++i) {
        out[i] = g_engine.vortex_stats[i].load(std::memory_order_relaxed);
    }
}

}  // extern "C"
