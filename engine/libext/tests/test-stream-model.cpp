// Streaming against the plain memory-mapped run on generated models: the
// logits must be bit-identical, through prefill batches, decode steps and a
// budget that keeps evicting.

#include "fake-sys.h"
#include "moe-stream.h"

#include "llama.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cmath>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct run_options {
    bool     stream      = false;
    uint64_t budget      = 0;
    int      prompt      = 1;     // tokens in the first batch
    int      steps       = 4;     // single-token decode steps after it
    bool     repack      = false; // let the loader move experts into repacked buffers
    int      poison      = -1;
    bool     skip_reads  = false;
};

struct run_result {
    std::vector<float> logits;
    moe_stream_stats   stats{};
    uint64_t           remapped = 0;
};

std::string model_path(const char * name) {
    return std::string(CORVANE_BUILD_DIR) + "/test-models/" + name + ".gguf";
}

void backend_once() {
    static const bool done = [] {
        llama_log_set([](ggml_log_level, const char *, void *) {}, nullptr);
        llama_backend_init();
        ggml_backend_load_all();
        return true;
    }();
    (void) done;
}

run_result run_model(const std::string & path, const run_options & o) {
    backend_once();
    run_result r;
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    moe_stream_prepare_model_params(&mp);
    mp.use_extra_bufts = o.repack;
    llama_model * model = llama_model_load_from_file(path.c_str(), mp);
    EXPECT_NE(model, nullptr) << path;
    if (!model) {
        return r;
    }
    void * base = nullptr;
    struct stat st{};
    ::stat(path.c_str(), &st);
    if (o.stream) {
        EXPECT_EQ(moe_stream_add_file_mapping(path.c_str(), &base), 0);
    }
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = 256;
    cp.n_batch = 64;
    cp.n_ubatch = 64;
    cp.n_threads = cp.n_threads_batch = 4;
    if (o.stream) {
        cp.cb_eval = moe_stream_eval_callback;
    }
    llama_context * ctx = llama_init_from_model(model, cp);
    EXPECT_NE(ctx, nullptr);
    if (o.stream) {
        moe_stream_debug_set(o.poison, o.skip_reads);
        EXPECT_EQ(moe_stream_attach_model(path.c_str(), 1, o.budget), 0);
        moe_stream_new_turn();
    }

    const int n_vocab = llama_vocab_n_tokens(llama_model_get_vocab(model));
    llama_batch batch = llama_batch_init(64, 0, 1);
    auto collect = [&](int n_out) {
        for (int i = 0; i < n_out; ++i) {
            const float * l = llama_get_logits_ith(ctx, i);
            r.logits.insert(r.logits.end(), l, l + n_vocab);
        }
    };
    batch.n_tokens = o.prompt;
    for (int i = 0; i < o.prompt; ++i) {
        batch.token[i] = (llama_token) ((i * 7919 + 13) % n_vocab);
        batch.pos[i] = i;
        batch.n_seq_id[i] = 1;
        batch.seq_id[i][0] = 0;
        batch.logits[i] = 1;
    }
    EXPECT_EQ(llama_decode(ctx, batch), 0);
    collect(o.prompt);
    for (int s = 0; s < o.steps; ++s) {
        batch.n_tokens = 1;
        batch.token[0] = (llama_token) ((s * 104729 + 7) % n_vocab);
        batch.pos[0] = o.prompt + s;
        batch.logits[0] = 1;
        EXPECT_EQ(llama_decode(ctx, batch), 0);
        collect(1);
    }
    llama_batch_free(batch);

    if (o.stream) {
        moe_stream_get_stats(&r.stats);
        r.remapped = moe_stream_remapped_bytes();
        moe_stream_close();
        moe_stream_remove_mapping(base, (uint64_t) st.st_size);
        moe_stream_debug_set(-1, 0);
    }
    llama_free(ctx);
    llama_model_free(model);
    return r;
}

bool bit_identical(const std::vector<float> & a, const std::vector<float> & b) {
    return a.size() == b.size() && !a.empty() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

size_t count_nan(const std::vector<float> & v) {
    size_t n = 0;
    for (float x : v) {
        n += std::isnan(x) ? 1 : 0;
    }
    return n;
}

struct model_case {
    const char * model;
    int prompt;
};

class stream_vs_mapped : public ::testing::TestWithParam<model_case> {};

TEST_P(stream_vs_mapped, logits_are_bit_identical_with_and_without_evictions) {
    const model_case c = GetParam();
    const std::string path = model_path(c.model);
    run_options plain;
    plain.prompt = c.prompt;
    const run_result base = run_model(path, plain);

    // Poison makes every byte the stream did not read a NaN, so identity
    // proves the reads, not leftovers of the file mapping.
    // Whether the build tree's file system takes O_DIRECT is not the product's
    // business; a refused O_DIRECT must fall back to buffered reads with the
    // same results, so that case is forced once.
    struct variant { const char * what; uint64_t budget; bool refuse_direct; };
    const variant variants[] = {
        { "roomy budget", 64ull << 20, false },
        { "four slabs", 4 * 48 * 1024, false }, // every layer evicts the last one's experts
        { "O_DIRECT refused", 64ull << 20, true },
    };
    for (const variant & v : variants) {
        fake_sys sys;
        if (v.refuse_direct) {
            sys.open = [](const char * p, int flags) -> int {
                if (flags & O_DIRECT) {
                    errno = EINVAL;
                    return -1;
                }
                return sys_io_real().open_fn(p, flags);
            };
        }
        run_options s = plain;
        s.stream = true;
        s.budget = v.budget;
        s.poison = 0xFF;
        const run_result streamed = run_model(path, s);
        EXPECT_TRUE(bit_identical(base.logits, streamed.logits)) << c.model << " " << v.what;
        EXPECT_GT(streamed.stats.experts_read, 0u) << v.what;
        EXPECT_GT(streamed.stats.bytes_read, 0u) << v.what;
        EXPECT_GT(streamed.remapped, 0u) << v.what;
        if (v.refuse_direct) {
            EXPECT_EQ(streamed.stats.handles_passed, 0) << "every reader fell back to buffered reads";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(libext, stream_vs_mapped,
                         ::testing::Values(model_case{ "libext-moe-f32", 1 }, model_case{ "libext-moe-f32", 48 },
                                           model_case{ "libext-moe-q8_0", 1 }, model_case{ "libext-moe-q8_0", 48 },
                                           model_case{ "libext-moe-q4_0", 1 }, model_case{ "libext-moe-q4_0", 48 },
                                           model_case{ "libext-moe-wide-q8_0", 48 }),
                         [](const auto & param_info) {
                             std::string n = std::string(param_info.param.model).substr(11) + "_" +
                                             std::to_string(param_info.param.prompt) + "tok";
                             for (char & ch : n) {
                                 ch = (ch == '-' || ch == '.') ? '_' : ch;
                             }
                             return n;
                         });

TEST(libext_stream_model, unread_poisoned_experts_give_nan) {
    run_options s;
    s.stream = true;
    s.prompt = 4;
    s.steps = 1;
    s.poison = 0xFF;
    s.skip_reads = true;
    const run_result r = run_model(model_path("libext-moe-f32"), s);
    EXPECT_EQ(count_nan(r.logits), r.logits.size()) << "the stock product must never see unread experts";
    EXPECT_EQ(r.stats.bytes_read, 0u);
}

TEST(libext_stream_model, repeated_experts_hit_the_cache) {
    run_options s;
    s.stream = true;
    s.budget = 64ull << 20;
    s.prompt = 48; // selects every expert of the small model
    s.steps = 3;
    const run_result r = run_model(model_path("libext-moe-q8_0"), s);
    EXPECT_GT(r.stats.cache_hits, 0u);
    EXPECT_EQ(r.stats.cache_misses, r.stats.experts_read);
    EXPECT_GT(r.stats.percent_served, 0.0) << "siblings of each layer are served by the first tensor's pass";
    EXPECT_GT(r.stats.pool_mib, 204.0);
}

TEST(libext_stream_model, a_repacked_model_refuses_the_stream_and_still_answers) {
    const std::string path = model_path("libext-moe-q4_0");
    run_options plain;
    plain.prompt = 8;
    plain.repack = true;
    const run_result base = run_model(path, plain);
    run_options s = plain;
    s.stream = true;
    s.poison = 0xFF;
    const run_result streamed = run_model(path, s);
    EXPECT_TRUE(bit_identical(base.logits, streamed.logits));
    EXPECT_EQ(streamed.remapped, 0u) << "no range of a refused model stays remapped";
    EXPECT_EQ(streamed.stats.bytes_read, 0u);
    EXPECT_EQ(count_nan(streamed.logits), 0u);
}

} // namespace
