/*
 * Owns the engine's global state and the steps that change it: one-time start, decoding into a
 * context, and release. feed_text tokenises and passes the tokens to decode_tokens, which works in
 * chunks, polls the stop flag and reports times to the compute-thread judge. The free functions
 * release a context before its model and reset the fields that described them. Callers hold the
 * engine mutex, and a stop reaches running work through the atomic flag.
 */
#include "state/engine-state.h"

#include "devices/accelerator-trial.h"
#include "devices/device-choice.h"
#include "platform/platform.h"
#include "stream/expert-stream.h"
#include "threads/compute-threads.h"
#include "threads/timed-decode.h"

#include <ggml.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

engine_state      g_engine;
std::atomic<bool> g_stop_flag{false};
std::atomic<bool> g_turn_running{false};

namespace {
// A count rather than a flag, so that nested scopes work; one per thread, so that errors on other
// threads are still forwarded.
thread_local int t_expected_library_errors = 0;
}  // namespace

library_errors_expected::library_errors_expected() { ++t_expected_library_errors; }
library_errors_expected::~library_errors_expected() { --t_expected_library_errors; }

void engine_log_callback(enum ggml_log_level level, const char * text, void * /*user_data*/) {
    if (level == GGML_LOG_LEVEL_ERROR && text != nullptr && t_expected_library_errors == 0) {
        // Library messages carry their own line ends.
        std::fprintf(stderr, "[llama-err] %s", text);
    }
}

void engine_init_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The log sinks are set first, so that messages from back-end registration and start
        // already pass through the filter.
        llama_log_set(engine_log_callback, nullptr);
        ggml_log_set(engine_log_callback, nullptr);
        devices_register_backends();
        llama_backend_init();
    });
}

bool abort_flag_callback(void * /*user_data*/) {
    return stop_requested();
}

double process_working_set_mib() {
    return platform_working_set_mib();
}

// Precondition: start is the position right after the rows already in sequence 0. 1200 tokens with
// a batch limit of 2048 go in chunks of 512, 512 and 176. A stop seen between chunks returns -2,
// and chunks decoded before it stay in the context.
int32_t decode_tokens(llama_context * ctx, const llama_token * tokens, int32_t count, int32_t start) {
    if (count <= 0) {
        return 0;
    }
    // The batch is sized for what is decoded: a single token of the step
    // should not allocate room for a whole chunk.
    const int32_t chunk = std::min({static_cast<int32_t>(llama_n_batch(ctx)), int32_t{512}, count});
    llama_batch batch = llama_batch_init(chunk, 0, 1);
    for (int32_t offset = 0; offset < count; offset += chunk) {
        if (stop_requested()) {
            llama_batch_free(batch);
            return -2;
        }
        const int32_t n = std::min(chunk, count - offset);
        batch.n_tokens = n;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t at = offset + i;
            batch.token[i]     = tokens[at];
            batch.pos[i]       = start + at;
            batch.n_seq_id[i]  = 1;
            batch.seq_id[i][0] = 0;
            // Sampling needs just the row of the final token, so earlier chunks ask for no logits
            // at all.
            batch.logits[i]    = (at == count - 1) ? 1 : 0;
        }
        // The thread count is chosen per chunk, from its size. A value above 0 is a time limit for
        // trying a count; otherwise the chunk is decoded without a limit.
        const double  cut_off = compute_threads_before_decode(ctx, n);
        int64_t       t0      = platform_steady_ns();
        int32_t       r       = cut_off > 0 ? decode_with_cut_off(ctx, batch, cut_off) : llama_decode(ctx, batch);
        // Result 2 means the decode was aborted. The stop flag is checked too, because a user's
        // stop ends with the same result and must not be retried.
        if (r == 2 && cut_off > 0 && !stop_requested()) {
            // A trial count that collapsed: its rows go, and the count the
            // judge keeps decodes them again.
            note_decode_time(ctx, n, static_cast<double>(platform_steady_ns() - t0) / 1e9);
            // Rows of the aborted chunk may already be in the context and would clash with the
            // second attempt. With start 100 and offset 512, everything from position 612 on is
            // removed, and earlier chunks stay.
            llama_memory_seq_rm(llama_get_memory(ctx), 0, start + offset, -1);
            // The returned limit is ignored here: the second attempt runs to its end, so a chunk
            // is retried at most once.
            compute_threads_before_decode(ctx, n);
            t0 = platform_steady_ns();
            r  = llama_decode(ctx, batch);
        }
        if (r != 0) {
            note_decode_time(ctx, n, -1);  // gives the context its own counts back
            llama_batch_free(batch);
            // Keeps library results apart from the -2 of a stop: 1 becomes -11, and 2 becomes -12.
            return -r - 10;
        }
        note_decode_time(ctx, n, static_cast<double>(platform_steady_ns() - t0) / 1e9);
    }
    llama_batch_free(batch);
    return 0;
}

bool feed_text(const llama_vocab * vocab, const std::string & text) {
    if (g_engine.main_ctx == nullptr || vocab == nullptr || text.empty()) {
        return false;
    }
    const int32_t len = static_cast<int32_t>(text.size());
    // Without an output buffer the tokenizer returns the needed count as a negative number, so the
    // sign is turned to size the vector.
    int32_t n = -llama_tokenize(vocab, text.data(), len, nullptr, 0, false, true);
    if (n <= 0) {
        return false;
    }
    std::vector<llama_token> tokens(static_cast<size_t>(n));
    n = llama_tokenize(vocab, text.data(), len, tokens.data(), n, false, true);
    if (n <= 0) {
        return false;
    }
    tokens.resize(static_cast<size_t>(n));
    if (decode_tokens(g_engine.main_ctx, tokens.data(), n, g_engine.position) != 0) {
        return false;
    }
    // Position and history move together, and not before the whole text is decoded, so that they
    // keep describing the same tokens.
    g_engine.position += n;
    g_engine.main_history.insert(g_engine.main_history.end(), tokens.begin(), tokens.end());
    return true;
}

// Readers take no lock and relaxed stores give no order between the counters, so a reader may
// briefly see old and new values mixed.
void begin_turn_counters(int32_t branches) {
    g_engine.live_tokens.store(0, std::memory_order_relaxed);
    g_engine.live_passes.store(0, std::memory_order_relaxed);
    g_engine.live_branches.store(branches, std::memory_order_relaxed);
    g_engine.turn_start_ns.store(platform_steady_ns(), std::memory_order_relaxed);
    g_engine.phase.store(1, std::memory_order_relaxed);
}

void branch_set_release(branch_set & set) {
    if (set.has_batch) {
        llama_batch_free(set.batch);
        // Clearing the batch and its flag, like the null pointers below, is what makes a second
        // call harmless.
        set.batch     = llama_batch{};
        set.has_batch = false;
    }
    for (auto & chain : set.samplers) {
        if (chain != nullptr) {
            llama_sampler_free(chain);
            chain = nullptr;
        }
    }
}

void free_main_sampler() {
    if (g_engine.main_sampler != nullptr) {
        llama_sampler_free(g_engine.main_sampler);
        g_engine.main_sampler = nullptr;
    }
}

// The context goes before the model it was built on. The expert stream is told before the model is
// freed and closed afterwards. Parts that were not loaded are skipped, so this also cleans up
// after a load that failed halfway.
void engine_free_main() {
    free_main_sampler();
    if (g_engine.main_ctx != nullptr) {
        llama_free(g_engine.main_ctx);
        g_engine.main_ctx = nullptr;
    }
    accelerators_context_freed(accelerator_slot::main);
    if (g_engine.main_model != nullptr) {
        expert_stream_model_releasing();
        llama_model_free(g_engine.main_model);
        g_engine.main_model = nullptr;
    }
    expert_stream_close();

    g_engine.position      = 0;
    // -1 marks the turn as over, so no later step can emit a token of the freed model.
    g_engine.pending_token = -1;
    g_engine.generated     = 0;
    turn_end();
    g_engine.main_history.clear();
    g_engine.harmony         = false;
    g_engine.think_open      = false;
    g_engine.harmony_channel = 0;
    g_engine.analysis_tokens = 0;
    g_engine.think_budget    = 0;
    g_engine.think_tokens    = 0;
    g_engine.pending_prefix.clear();
    g_engine.think_buffer.clear();
}

// Leaves the main model and the turn state alone.
void engine_free_secondary() {
    if (g_engine.sec_ctx != nullptr) {
        llama_free(g_engine.sec_ctx);
        g_engine.sec_ctx = nullptr;
    }
    accelerators_context_freed(accelerator_slot::secondary);
    if (g_engine.sec_model != nullptr) {
        llama_model_free(g_engine.sec_model);
        g_engine.sec_model = nullptr;
    }
    g_engine.sec_path.clear();
    g_engine.sec_history.clear();
}
