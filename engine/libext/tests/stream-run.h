#pragma once

// One run of a generated model, plain or streamed, for the stream's model
// tests: the logits of a first batch and of single-token steps after it.

#include "fake-sys.h"
#include "moe-layout.h"
#include "moe-stream.h"
#include "slab-memory.h"
#include "stream-fakes.h"
#include "stream-schedule.h"
#include "stream-state.h"

#include "llama.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace stream_run {

struct run_options {
    bool     stream      = false;
    uint64_t budget      = 0;
    int      prompt      = 1;     // tokens in the first batch
    int      steps       = 4;     // single-token decode steps after it
    bool     repack      = false; // let the loader move experts into repacked buffers
    int      poison      = -1;
    bool     skip_reads  = false;
    int      prefetch    = 1;     // read-ahead: 0 none, 1 the previous step's experts, 2 the router's guess
    bool     product_stops = true; // graph stops after streamed products (else per layer)
    bool     move_pages  = false; // evicted pages moved under later reads
    bool     steps_only  = false; // statistics of the single-token steps alone
    bool     slab_memory = true;  // experts held in slab memory where the model allows it (the default)
    uint64_t read_chunk  = 0;     // request size (0: the stream's default)
    int      close_after = -1;    // steps after which the stream closes while the context keeps decoding
    // File bytes whose reads fail on every handle during the first batch;
    // the batch is then decoded again from an empty cache and only that
    // second decode's logits are kept.
    uint64_t fail_lo     = 0;
    uint64_t fail_hi     = 0;
    stream_fakes::read_fault fault = stream_fakes::read_fault::at_once;
};

// The pool as a failed batch left it.
struct pool_census {
    int32_t in_use = 0;        // the pool's own count
    int32_t allocated = 0;     // slabs marked allocated
    int32_t loaded = 0;
    int32_t loaded_unread = 0; // loaded slabs holding bytes of the failing range
};

struct run_result {
    std::vector<float> logits;
    moe_stream_stats   stats{};
    moe_stream_io_stats io{};
    uint64_t           remapped = 0;
    uint64_t           read_failures = 0;
    pool_census        after_failures;
    int32_t            pool_active = 0; // as the stream closed
    int32_t            pool_in_use = 0;
};

// A generated model and the tokens of its first batch, for test tables.
struct model_case {
    const char * model;
    int prompt;
};

// "<model less its first `prefix` characters>_<prompt>tok", as a test name.
inline std::string model_case_name(const model_case & c, size_t prefix) {
    std::string n = std::string(c.model).substr(prefix) + "_" + std::to_string(c.prompt) + "tok";
    for (char & ch : n) {
        ch = (ch == '-' || ch == '.') ? '_' : ch;
    }
    return n;
}

// Bytes of one slab of slab memory for the model: every expert tensor of
// one layer's expert.
inline uint64_t slab_bytes(const std::string & path) {
    moe_model_layout layout;
    EXPECT_TRUE(moe_layout_read(path.c_str(), layout));
    uint64_t n = 0;
    for (uint64_t slice : layout.layers.at(0).slice) {
        n += slab_memory_stride(slice);
    }
    return n;
}

// The two ways the stream holds experts, with a model of each kind.
struct stream_kind {
    const char * what;
    const char * f32_model;
    const char * q8_0_model;
    bool slabs; // the models' experts are held in slab memory
};
inline constexpr stream_kind stream_kinds[] = {
    { "experts at their own addresses", "libext-moe-f32", "libext-moe-q8_0", false },
    { "experts in slab memory", "libext-slab-f32", "libext-slab-q8_0", true },
};
// A pool so small that every layer evicts: four of the first way's slabs,
// three of slab memory.
inline uint64_t small_budget(const stream_kind & k, const std::string & path) {
    return k.slabs ? 3 * slab_bytes(path) : 4 * 48 * 1024;
}

// Whether the expert a slab holds has bytes in [lo, hi): in slab memory a
// slab holds every tensor of its layer's expert, keyed by the layer's first.
inline bool slab_holds_bytes_of(const slab_record & s, uint64_t lo, uint64_t hi) {
    auto overlaps = [&](uint64_t offset, uint64_t slice) {
        const uint64_t a = offset + slice * s.expert_id;
        return a < hi && lo < a + slice;
    };
    const stream_state & st = stream();
    if (!st.slab_mode) {
        return overlaps(s.tensor_offset, s.slice);
    }
    for (const layer_record & l : st.layers) {
        if (l.offset[0] != s.tensor_offset) {
            continue;
        }
        for (int k = 0; k < SLAB_ROLES; ++k) {
            if (l.offset[k] != 0 && overlaps(l.offset[k], l.slice[k])) {
                return true;
            }
        }
    }
    return false;
}

// Once the last reads are in: the pool's count against its slabs, and what
// its loaded slabs hold.
inline pool_census census_pool(uint64_t lo, uint64_t hi) {
    stream_settle();
    const slab_pool & pool = stream().pool;
    pool_census c;
    c.in_use = pool.in_use;
    for (const slab_record & s : pool.slabs) {
        c.allocated += s.allocated ? 1 : 0;
        c.loaded += s.loaded ? 1 : 0;
        c.loaded_unread += s.loaded && slab_holds_bytes_of(s, lo, hi) ? 1 : 0;
    }
    return c;
}

inline std::string model_path(const char * name) {
    return std::string(CORVANE_BUILD_DIR) + "/test-models/" + name + ".gguf";
}

inline void backend_once() {
    static const bool done = [] {
        llama_log_set([](ggml_log_level, const char *, void *) {}, nullptr);
        llama_backend_init();
        ggml_backend_load_all();
        return true;
    }();
    (void) done;
}

inline run_result run_model(const std::string & path, const run_options & o) {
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
        moe_stream_set_prefetch(o.prefetch);
        moe_stream_set_product_stops(o.product_stops);
        moe_stream_set_page_moving(o.move_pages);
        moe_stream_set_slab_memory(o.slab_memory);
        moe_stream_set_read_chunk(o.read_chunk);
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
    if (o.fail_hi > o.fail_lo) {
        fake_sys sys;
        stream_fakes::failing_reads failing(sys, o.fail_lo, o.fail_hi, o.fault);
        EXPECT_EQ(llama_decode(ctx, batch), 0);
        r.read_failures = moe_stream_read_failures();
        r.after_failures = census_pool(o.fail_lo, o.fail_hi);
        llama_memory_clear(llama_get_memory(ctx), true);
    }
    EXPECT_EQ(llama_decode(ctx, batch), 0);
    collect(o.prompt);
    if (o.stream && o.steps_only) {
        moe_stream_new_turn();
    }
    bool open = o.stream;
    auto close_stream = [&] {
        moe_stream_get_stats(&r.stats);
        moe_stream_get_io_stats(&r.io);
        r.remapped = moe_stream_remapped_bytes();
        r.pool_active = stream().pool.active;
        r.pool_in_use = stream().pool.in_use;
        moe_stream_close();
        moe_stream_remove_mapping(base, (uint64_t) st.st_size);
        open = false;
    };
    for (int s = 0; s < o.steps; ++s) {
        if (open && s == o.close_after) {
            close_stream();
        }
        batch.n_tokens = 1;
        batch.token[0] = (llama_token) ((s * 104729 + 7) % n_vocab);
        batch.pos[0] = o.prompt + s;
        batch.logits[0] = 1;
        EXPECT_EQ(llama_decode(ctx, batch), 0);
        collect(1);
    }
    llama_batch_free(batch);

    if (open) {
        close_stream();
    }
    if (o.stream) {
        moe_stream_debug_set(-1, 0);
        moe_stream_set_prefetch(0); // the stream's default
        moe_stream_set_product_stops(1);
        moe_stream_set_page_moving(0);
        moe_stream_set_slab_memory(1);
        moe_stream_set_read_chunk(0);
    }
    llama_free(ctx);
    llama_model_free(model);
    return r;
}

inline bool bit_identical(const std::vector<float> & a, const std::vector<float> & b) {
    return a.size() == b.size() && !a.empty() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

inline double hit_rate(const run_result & r) {
    const double lookups = (double) (r.stats.cache_hits + r.stats.cache_misses);
    return lookups > 0 ? (double) r.stats.cache_hits / lookups : 0.0;
}

inline size_t count_nan(const std::vector<float> & v) {
    size_t n = 0;
    for (float x : v) {
        n += std::isnan(x) ? 1 : 0;
    }
    return n;
}

} // namespace stream_run
