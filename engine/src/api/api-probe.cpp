// Logits probe and the expert statistics of the last turn: the probe prefills
// a text alone and hands back the next-token logits; the turn statistics read
// the stream without the engine mutex.
#include "corvane_llama_moe.h"

#include "api/api-guard.h"
#include "state/engine-mutex.h"
#include "state/engine-state.h"
#include "stream/expert-stream.h"
#include "threads/compute-threads.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr double kMiB = 1.0 / (1024.0 * 1024.0);

// The probe takes the cache from under any pending turn: that turn ends here,
// or its next step would decode at a stale position on top of the probe text.
void end_pending_turn() {
    llama_memory_clear(llama_get_memory(g_engine.main_ctx), false);
    g_engine.main_history.clear();
    free_main_sampler();
    g_engine.pending_token = -1;
    g_engine.position      = 0;
    turn_end();
}

}  // namespace

extern "C" {

int32_t cv_g72_12(const char * text, float * logits_out, int32_t cap, double * stats) {
    return api_guarded(-1, [&]() -> int32_t {
        engine_lock lock;
        if (g_engine.main_model == nullptr || g_engine.main_ctx == nullptr || text == nullptr ||
            logits_out == nullptr || cap <= 0 || stats == nullptr) {
            return -1;
        }
        const llama_vocab * vocab = llama_model_get_vocab(g_engine.main_model);
        const int32_t len = static_cast<int32_t>(std::strlen(text));
        const int32_t n = -llama_tokenize(vocab, text, len, nullptr, 0, true, true);
        if (n <= 0) {
            return -2;
        }
        std::vector<llama_token> tokens(static_cast<size_t>(n), 0);
        if (llama_tokenize(vocab, text, len, tokens.data(), n, true, true) != n) {
            return -3;
        }
        // A stop raised before the probe was meant for the turn it ends: it is
        // used up here rather than left to stop the next turn.
        const bool stopped = take_stop_request();
        end_pending_turn();
        if (stopped) {
            return -2;
        }
        expert_stream_new_turn();
        fit_compute_threads();
        const int32_t r = decode_tokens(g_engine.main_ctx, tokens.data(), n, 0);
        if (r != 0) {
            return r;
        }
        const float * logits = llama_get_logits_ith(g_engine.main_ctx, -1);
        if (logits == nullptr) {
            return -3;
        }
        const int32_t count = std::min(cap, llama_vocab_n_tokens(vocab));
        std::copy(logits, logits + count, logits_out);
        expert_stream_stats rec{};
        expert_stream_get_stats(&rec);
        stats[0] = rec.active != 0 ? 1.0 : 0.0;
        stats[1] = static_cast<double>(rec.bytes_read) * kMiB;
        stats[2] = rec.avg_mib_s;
        stats[3] = rec.reserved;
        stats[4] = rec.working_set_mib;
        stats[5] = static_cast<double>(rec.experts_read);
        return count;
    });
}

void cv_g72_24_last_moe_turn_stats(double * out) {
    if (out == nullptr) {
        return;
    }
    api_guarded_void([&] {
        expert_stream_stats rec{};
        expert_stream_get_stats(&rec);
        out[0] = static_cast<double>(rec.bytes_read) * kMiB;
        out[1] = rec.avg_mib_s;
        out[2] = std::clamp(rec.pct_served, 0.0, 100.0);
        out[3] = rec.slab_mib;
        out[4] = rec.reserved;
        out[5] = static_cast<double>(rec.experts_read);
    });
}

}  // extern "C"
