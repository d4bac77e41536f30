/*
 * Loads a model on the CPU, decodes a synthetic prompt and then single tokens, and returns the
 * rate and counters of those single-token steps. With `stream` set, the expert stream joins in
 * three places: a file mapping before the context exists, an evaluation callback in the context's
 * parameters, and the model attached once the context is there. Counters are reset or sampled
 * between the prompt and the steps, so the prompt stays out of them. The stream's calls take no
 * handle, so its figures must be fetched before it is closed. An early return leaves `ok` false.
 */
#include "decode-run.h"

#include "moe-stream.h"

#include "ggml-backend.h"
#include "llama.h"

#include <chrono>
#include <xmmintrin.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

decode_result decode_run(const std::string & path, bool stream, uint64_t budget_bytes, int n_prompt, int n_decode,
                         int n_threads, int poll, const memory_cap * group, bool split) {
    decode_result r;
    // Static, so that the log callback can use it without a capture; a lambda that captures would
    // not convert to the plain function pointer llama_log_set takes.
    static const bool verbose = std::getenv("BENCH_VERBOSE") != nullptr;
    llama_log_set([](ggml_log_level level, const char * text, void *) {
        if (verbose || level == GGML_LOG_LEVEL_ERROR) {
            fputs(text, stderr);
        }
    }, nullptr);
    // Sets the flush-to-zero and denormals-are-zero bits. The register belongs to the calling
    // thread and new threads inherit it, so this comes before the back end and its compute threads
    // start. It stays set after the run.
    if (std::getenv("BENCH_FTZ")) {
        _mm_setcsr(_mm_getcsr() | 0x8040);
    }
    llama_backend_init();
    ggml_backend_load_all();
    if (ggml_backend_reg_t cpu = ggml_backend_reg_by_name("CPU")) {
        auto features = (ggml_backend_get_features_t) ggml_backend_reg_get_proc_address(cpu, "ggml_backend_get_features");
        // The list ends at an entry with a null name. Where the back end offers no such function,
        // the loop is skipped and openmp stays false.
        for (const ggml_backend_feature * f = features ? features(cpu) : nullptr; f && f->name; ++f) {
            r.openmp = r.openmp || std::strcmp(f->name, "OPENMP") == 0;
        }
    }

    // Both runs load the same way, so they multiply with the same kernels.
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    moe_stream_prepare_model_params(&mp);
    const auto t_load = std::chrono::steady_clock::now();
    llama_model * model = llama_model_load_from_file(path.c_str(), mp);
    if (!model) {
        return r;
    }
    void * base = nullptr;
    if (stream && moe_stream_add_file_mapping(path.c_str(), &base) != 0) {
        llama_model_free(model);
        return r;
    }
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = 512;
    cp.n_batch = 64;
    cp.n_ubatch = 64;
    cp.n_threads = cp.n_threads_batch = n_threads;
    node_timing timing;
    if (split) {
        // A context has room for one evaluation callback, so the timing one takes it and carries
        // the stream's inside. `timing` has to outlive ctx, which is freed before this function
        // returns.
        timing.wrapped = stream ? moe_stream_eval_callback : nullptr;
        cp.cb_eval = node_timing_callback;
        cp.cb_eval_user_data = &timing;
    } else if (stream) {
        cp.cb_eval = moe_stream_eval_callback;
    }
    llama_context * ctx = llama_init_from_model(model, cp);
    if (!ctx) {
        llama_model_free(model);
        return r;
    }
    if (stream) {
        moe_stream_attach_model(path.c_str(), 1, budget_bytes);
    }
    void * pool = poll >= 0 ? moe_stream_attach_threadpool(ctx, n_threads, poll) : nullptr;
    r.quiet_pool = pool != nullptr;
    r.load_seconds = seconds_since(t_load);

    const llama_vocab * vocab = llama_model_get_vocab(model);
    const int n_vocab = llama_vocab_n_tokens(vocab);
    llama_batch batch = llama_batch_init(64, 0, 1);
    // The batch has room for 64 tokens, so n_prompt must lie between 1 and 64, and n_prompt +
    // n_decode must fit in the context of 512.
    batch.n_tokens = n_prompt;
    for (int i = 0; i < n_prompt; ++i) {
        // Spreads the prompt over the vocabulary, the same way in each run: with 32000 tokens, i =
        // 0 gives 13, i = 1 gives 7932 and i = 5 gives 39608 - 32000 = 7608.
        batch.token[i] = (llama_token) ((i * 7919 + 13) % n_vocab);
        batch.pos[i] = i;
        batch.n_seq_id[i] = 1;
        batch.seq_id[i][0] = 0;
        batch.logits[i] = i == n_prompt - 1;
    }
    bool ok = llama_decode(ctx, batch) == 0;

    if (stream) {
        moe_stream_new_turn(); // the statistics then cover the decode steps only
    }
    node_timing_reset(timing);
    rusage ru0{};
    getrusage(RUSAGE_SELF, &ru0);
    // The clock starts after the counters are read and stops before they are read again, so
    // reading them does not lower the rate.
    const memory_cap::reclaim g0 = group ? group->reclaim_now() : memory_cap::reclaim{};
    const auto t_decode = std::chrono::steady_clock::now();
    for (int s = 0; ok && s < n_decode; ++s) {
        // A fixed token sequence rather than greedy choice: random weights make
        // greedy decoding repeat one token, which would flatter the cache.
        const llama_token best = (llama_token) ((s * 104729 + 7) % n_vocab);
        batch.n_tokens = 1;
        batch.token[0] = best;
        // Positions go on where the prompt ended: after 8 prompt tokens, step 0 is at position 8.
        // Entry 0 keeps the sequence id the prompt loop gave it, so only these fields change.
        batch.pos[0] = n_prompt + s;
        batch.logits[0] = 1;
        const auto t_step = std::chrono::steady_clock::now();
        // A failed step ends the loop and is not counted in tokens; the counters and the cleanup
        // below still run.
        ok = llama_decode(ctx, batch) == 0;
        r.tokens += ok ? 1 : 0;
        if (verbose) {
            std::fprintf(stderr, "step %d token %d: %.3f s\n", s, best, seconds_since(t_step));
        }
    }
    const double dt = seconds_since(t_decode);
    rusage ru1{};
    getrusage(RUSAGE_SELF, &ru1);
    if (group) {
        const memory_cap::reclaim g1 = group->reclaim_now();
        r.limit_hits = g1.limit_hits - g0.limit_hits;
        r.refaults = g1.refaults - g0.refaults;
        r.group_major_faults = g1.major_faults - g0.major_faults;
        r.charged_pages = g1.charged - g0.charged;
    }
    r.minor_faults = (uint64_t) (ru1.ru_minflt - ru0.ru_minflt);
    r.major_faults = (uint64_t) (ru1.ru_majflt - ru0.ru_majflt);
    r.voluntary_switches = (uint64_t) (ru1.ru_nvcsw - ru0.ru_nvcsw);
    r.forced_switches = (uint64_t) (ru1.ru_nivcsw - ru0.ru_nivcsw);
    if (verbose) {
        llama_perf_context_print(ctx);
    }
    r.tokens_per_s = dt > 0 ? r.tokens / dt : 0;
    r.split = split;
    r.nodes = timing.times;
    llama_batch_free(batch);

    if (stream) {
        moe_stream_stats st{};
        moe_stream_get_stats(&st);
        r.bytes_read = st.bytes_read;
        r.cache_hits = st.cache_hits;
        r.cache_misses = st.cache_misses;
        r.read_mib_s = st.avg_read_mib_s;
        r.pool_mib = st.pool_mib - 204.0; // the figure carries a fixed 204 MiB
        r.read_failures = moe_stream_read_failures();
        moe_stream_io_stats io{};
        moe_stream_get_io_stats(&io);
        r.wait_ns = io.wait_ns;
        r.evict_ns = io.evict_ns;
        r.plan_ns = io.plan_ns;
        r.engine = io.engine;
        r.depth = io.depth;
        r.requests = io.requests;
        r.prefetch_reads = io.prefetch_reads;
        r.prefetch_hits = io.prefetch_hits;
        r.hook_ns = io.hook_ns;
        r.stops = io.stops;
        r.moved_bytes = io.moved_bytes;
        r.move_ns = io.move_ns;
        r.slab_memory = io.slab_memory;
        r.read_passes = io.read_passes;
        r.product_ns = io.product_ns;
        r.router_ns = io.router_ns;
        r.slab_wait_ns = io.slab_wait_ns;
        moe_stream_close();
        struct stat fs{};
        ::stat(path.c_str(), &fs);
        moe_stream_remove_mapping(base, (uint64_t) fs.st_size);
    }
    // The pool goes while the context it was attached to still exists, and the context goes before
    // its model.
    moe_stream_free_threadpool(ctx, pool);
    llama_free(ctx);
    llama_model_free(model);
    r.ok = ok;
    return r;
}
