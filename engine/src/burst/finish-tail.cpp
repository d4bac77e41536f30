#include "burst/finish-tail.h"

#include "state/engine-state.h"
#include "step/stream-step.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int32_t k_stop_decode_code    = -12;
constexpr int32_t k_stop_step_code      = -2;
}  // namespace

void trim_main_kv() {
    llama_memory_t mem = llama_get_memory(g_engine.main_ctx);
    for (llama_seq_id s = 1; s <= 7; ++s) {
        llama_memory_seq_rm(mem, s, -1, -1);
    }
    const size_t k = std::min(g_engine.main_history.size(), k_kept_head_tokens);
    if (k >= k_min_kept_head_tokens) {
        llama_memory_seq_rm(mem, 0, static_cast<llama_pos>(k), -1);
        g_engine.main_history.resize(k);
    } else {
        llama_memory_clear(mem, false);
        g_engine.main_history.clear();
    }
}

int32_t burst_finish_tail(const std::string & answer, int32_t r, double score, double slot11, char * buf,
                          int32_t cap, int32_t * out_len, double * stats) {
    g_engine.phase.store(0, std::memory_order_relaxed);
    trim_main_kv();
    // A stop that ended the burst is used up here, as every road that honours
    // one does; the stopped turn then cannot go on either.
    const bool stopped = take_stop_request();
    const int32_t result = (stopped || r == k_stop_decode_code || r == k_stop_step_code) ? 0 : r;
    // The whole answer went out with this call: a step after it must find the
    // turn closed with nothing left to hand out.
    g_engine.pending_token   = -1;
    g_engine.answer          = answer;
    g_engine.answer_sent     = answer.size();
    g_engine.answer_closed   = true;
    g_engine.step_end_result = 0;
    turn_end();

    if (!answer.empty()) {
        const size_t n = std::min(answer.size(), static_cast<size_t>(cap));
        std::memcpy(buf, answer.data(), n);
        *out_len = static_cast<int32_t>(n);
    }

    fill_step_stats(stats, true);
    stats[10] = score;
    stats[11] = slot11;
    return result;
}
