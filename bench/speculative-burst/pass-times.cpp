#include "pass-times.h"

#include "burst/draft-rules.h"
#include "state/engine-state.h"

#include <llama.h>

#include <algorithm>
#include <chrono>

namespace {

double median_ms(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Milliseconds of one decode of rows tokens after the context's memory; -1
// when it failed. Every row asks for logits, as a verification does.
double time_pass(llama_context * ctx, int32_t rows) {
    llama_memory_t  mem   = llama_get_memory(ctx);
    const llama_pos start = llama_memory_seq_pos_max(mem, 0) + 1;
    llama_batch     batch = llama_batch_init(rows, 0, 1);
    batch.n_tokens        = rows;
    for (int32_t i = 0; i < rows; ++i) {
        batch.token[i]     = 1000 + 17 * i;
        batch.pos[i]       = start + i;
        batch.n_seq_id[i]  = 1;
        batch.seq_id[i][0] = 0;
        batch.logits[i]    = 1;
    }
    const auto    t0 = std::chrono::steady_clock::now();
    const int32_t r  = llama_decode(ctx, batch);
    const double  s  = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    llama_batch_free(batch);
    llama_memory_seq_rm(mem, 0, start, -1);
    return r == 0 ? s : -1.0;
}

pass_times time_passes(bool with_prompt) {
    pass_times out;
    out.main_threads = llama_n_threads(g_engine.main_ctx);
    out.main_batch   = llama_n_threads_batch(g_engine.main_ctx);
    out.sec_threads  = llama_n_threads(g_engine.sec_ctx);
    out.sec_batch    = llama_n_threads_batch(g_engine.sec_ctx);
    // One untimed pass of each first: the threads change count, and buffers
    // are sized at the first pass of a shape.
    time_pass(g_engine.main_ctx, 1);
    time_pass(g_engine.main_ctx, k_pass_verify_rows);
    time_pass(g_engine.sec_ctx, 1);
    const int32_t       beside = verify_threads_beside_drafting(out.main_batch, out.sec_threads);
    std::vector<double> main_one, main_verify, main_beside, sec_one, sec_prompt;
    for (int32_t i = 0; i < k_pass_samples; ++i) {
        main_one.push_back(time_pass(g_engine.main_ctx, 1));
        main_verify.push_back(time_pass(g_engine.main_ctx, k_pass_verify_rows));
        llama_set_n_threads(g_engine.main_ctx, out.main_threads, beside);
        main_beside.push_back(time_pass(g_engine.main_ctx, k_pass_verify_rows));
        llama_set_n_threads(g_engine.main_ctx, out.main_threads, out.main_batch);
        sec_one.push_back(time_pass(g_engine.sec_ctx, 1));
    }
    if (with_prompt) {
        sec_prompt.push_back(time_pass(g_engine.sec_ctx, k_pass_prompt_rows));
    }
    out.sec_prompt_ms  = median_ms(sec_prompt);
    out.main_one_ms    = median_ms(main_one);
    out.main_verify_ms = median_ms(main_verify);
    out.main_beside_ms = median_ms(main_beside);
    out.sec_one_ms     = median_ms(sec_one);
    return out;
}

}  // namespace

std::vector<pass_times> measure_pass_times(const std::vector<int32_t> & fixed_counts) {
    std::vector<pass_times> out;
    if (g_engine.main_ctx == nullptr || g_engine.sec_ctx == nullptr) {
        return out;
    }
    out.push_back(time_passes(true));
    const pass_times held = out.front();
    for (int32_t n : fixed_counts) {
        llama_set_n_threads(g_engine.main_ctx, n, n);
        llama_set_n_threads(g_engine.sec_ctx, n, n);
        out.push_back(time_passes(false));
    }
    llama_set_n_threads(g_engine.main_ctx, held.main_threads, held.main_batch);
    llama_set_n_threads(g_engine.sec_ctx, held.sec_threads, held.sec_batch);
    return out;
}
