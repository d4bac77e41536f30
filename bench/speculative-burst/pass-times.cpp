#include "pass-times.h"

#include "burst/draft-rules.h"
#include "state/engine-state.h"

#include <llama.h>

#include <algorithm>
#include <chrono>
#include <thread>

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

// A verification of the main model at batch_threads, its counts kept after.
double time_verify_at(int32_t rows, int32_t batch_threads) {
    const int32_t single = llama_n_threads(g_engine.main_ctx);
    const int32_t most   = llama_n_threads_batch(g_engine.main_ctx);
    llama_set_n_threads(g_engine.main_ctx, single, batch_threads);
    const double ms = time_pass(g_engine.main_ctx, rows);
    llama_set_n_threads(g_engine.main_ctx, single, most);
    return ms;
}

// A verification at the batch threads it keeps beside drafting ahead, and as
// many single rows of the secondary as it has drafts started with it on a
// thread of their own, as a cycle whose drafts are made ahead runs them.
// Returns the verification's milliseconds and the secondary's per row.
std::pair<double, double> time_side_by_side(int32_t rows, int32_t beside_threads) {
    const int32_t steps  = rows - 1;
    double        sec_ms = 0.0;
    std::thread   drafting([&] {
        for (int32_t i = 0; i < steps; ++i) {
            sec_ms += time_pass(g_engine.sec_ctx, 1);
        }
    });
    const double verify_ms = time_verify_at(rows, beside_threads);
    drafting.join();
    return {verify_ms, sec_ms / steps};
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
    for (int32_t rows : k_pass_verify_rows) {
        time_pass(g_engine.main_ctx, rows);
    }
    time_pass(g_engine.sec_ctx, 1);
    const int32_t       beside = verify_threads_beside_drafting(out.main_batch, out.sec_threads);
    constexpr size_t    kinds  = k_pass_verify_rows.size();
    std::vector<double> main_one, sec_one, sec_prompt;
    std::array<std::vector<double>, kinds> main_verify, main_beside, main_side, sec_side;
    for (int32_t i = 0; i < k_pass_samples; ++i) {
        main_one.push_back(time_pass(g_engine.main_ctx, 1));
        sec_one.push_back(time_pass(g_engine.sec_ctx, 1));
        for (size_t k = 0; k < kinds; ++k) {
            const int32_t rows = k_pass_verify_rows[k];
            main_verify[k].push_back(time_pass(g_engine.main_ctx, rows));
            main_beside[k].push_back(time_verify_at(rows, beside));
            const auto [verify_ms, sec_ms] = time_side_by_side(rows, beside);
            main_side[k].push_back(verify_ms);
            sec_side[k].push_back(sec_ms);
        }
    }
    if (with_prompt) {
        sec_prompt.push_back(time_pass(g_engine.sec_ctx, k_pass_prompt_rows));
    }
    out.sec_prompt_ms = median_ms(sec_prompt);
    out.main_one_ms   = median_ms(main_one);
    out.sec_one_ms    = median_ms(sec_one);
    for (size_t k = 0; k < kinds; ++k) {
        out.main_verify_ms[k] = median_ms(main_verify[k]);
        out.main_beside_ms[k] = median_ms(main_beside[k]);
        out.main_side_ms[k]   = median_ms(main_side[k]);
        out.sec_side_ms[k]    = median_ms(sec_side[k]);
    }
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
