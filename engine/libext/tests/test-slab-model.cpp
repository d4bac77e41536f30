// Experts held in slab memory against the plain memory-mapped run: the
// logits must be bit-identical through prefill batches, decode steps, a pool
// so small that every layer evicts and takes transient slots, and a graph
// that keeps computing after the stream closed. Delayed, failed and skipped
// reads are tested for both ways of holding experts in test-stream-model.

#include "stream-run.h"
#include "fake-sys.h"
#include "moe-stream.h"
#include "product-sources.h"
#include "stream-fakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace stream_run;
using namespace stream_fakes;

class slab_vs_mapped : public ::testing::TestWithParam<model_case> {};

// Poison fills the slabs and the tensors' own pages, so identity proves that
// every product read the experts the pass read into its slots.
TEST_P(slab_vs_mapped, logits_are_bit_identical) {
    const model_case c = GetParam();
    const std::string path = model_path(c.model);
    run_options plain;
    plain.prompt = c.prompt;
    plain.steps = 6;
    const run_result base = run_model(path, plain);
    const uint64_t slab = stream_run::slab_bytes(path);
    struct variant { const char * what; uint64_t slabs; bool refuse_direct; bool force_pool; bool product_stops; uint64_t chunk; };
    const variant variants[] = {
        { "roomy pool", 256, false, false, true, 0 },
        { "three slabs: every layer evicts and takes transient slots", 3, false, false, true, 0 },
        { "O_DIRECT refused", 256, true, false, true, 0 },
        { "reader pool forced", 3, false, true, true, 0 },
        { "one stop per layer", 3, false, false, false, 0 },
        { "requests of one page", 256, false, false, true, 4096 },
    };
    uint64_t roomy_misses = 0;
    for (const variant & v : variants) {
        SCOPED_TRACE(v.what);
        moe_stream_force_reader_pool(v.force_pool);
        std::optional<fake_sys> sys;
        if (v.refuse_direct) {
            refuse_direct(sys.emplace());
        }
        run_options s = plain;
        s.stream = true;
        s.budget = v.slabs * slab;
        s.poison = 0xFF;
        s.product_stops = v.product_stops;
        s.read_chunk = v.chunk;
        const run_result streamed = run_model(path, s);
        moe_stream_force_reader_pool(0);
        EXPECT_TRUE(bit_identical(base.logits, streamed.logits)) << c.model;
        EXPECT_GE(streamed.io.slab_memory, 1u) << "the experts were held in slab memory";
        EXPECT_GT(streamed.stats.experts_read, 0u);
        EXPECT_GT(streamed.io.requests, 0u);
        if (v.slabs == 256 && !v.refuse_direct && v.chunk == 0) {
            roomy_misses = streamed.stats.cache_misses;
        } else if (v.slabs < 256) {
            EXPECT_GT(streamed.stats.cache_misses, roomy_misses) << "the small pool kept evicting";
        }
        EXPECT_EQ(count_nan(streamed.logits), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(libext, slab_vs_mapped,
                         ::testing::Values(model_case{ "libext-slab-f32", 1 }, model_case{ "libext-slab-f32", 48 },
                                           model_case{ "libext-slab-q8_0", 1 }, model_case{ "libext-slab-q8_0", 8 },
                                           model_case{ "libext-slab-q4_0", 8 }, model_case{ "libext-slab-fused-q8_0", 8 },
                                           model_case{ "libext-slab-wide-f32", 48 }),
                         [](const auto & param_info) { return model_case_name(param_info.param, 12); });

// Models whose per-expert size is not a whole number of pages keep their
// experts at their own addresses; so does a stream told not to hold them.
TEST(libext_slab_model, experts_stay_at_their_addresses_where_slabs_cannot_hold_them) {
    run_options s;
    s.stream = true;
    s.budget = 64ull << 20;
    const run_result odd = run_model(model_path("libext-moe-q8_0"), s);
    EXPECT_EQ(odd.io.slab_memory, 0u);
    EXPECT_GT(odd.remapped, 0u);
    s.slab_memory = false;
    const run_result off = run_model(model_path("libext-slab-q8_0"), s);
    EXPECT_EQ(off.io.slab_memory, 0u);
    EXPECT_GT(off.remapped, 0u);
}

// A closed stream leaves the context decoding from the file mapping: a
// reused graph whose products still name the freed slabs gets its own
// sources back before it computes.
TEST(libext_slab_model, a_context_keeps_decoding_after_the_stream_closed) {
    const std::string path = model_path("libext-slab-q8_0");
    run_options plain;
    plain.steps = 8;
    const run_result base = run_model(path, plain);
    run_options s = plain;
    s.stream = true;
    s.budget = 3 * slab_bytes(path);
    s.close_after = 4;
    const uint64_t restored = product_sources_restored();
    const run_result r = run_model(path, s);
    EXPECT_GE(r.io.slab_memory, 1u);
    EXPECT_GT(product_sources_restored(), restored) << "the graph was reused";
    EXPECT_TRUE(bit_identical(base.logits, r.logits));
}

// Transient slots beyond those one token's layer takes go back on the
// dropper thread after their layer (a prompt batch takes more); the next
// pass must not read into them before that drop is done, or the drop would
// zero what it read. The first drops are held until a read lands in their
// pages (a pass that did not wait) or two seconds pass (one that did).
TEST(libext_slab_model, no_read_lands_in_transient_slots_still_going_back) {
    const std::string path = model_path("libext-slab-wide-f32");
    run_options plain;
    plain.prompt = 6; // a layer of the batch selects more experts than a step's 8
    plain.steps = 6;
    const run_result base = run_model(path, plain);
    moe_stream_force_reader_pool(1); // the pool's reads go through the fake
    fake_sys sys;
    held_drops drops(sys, 3);
    run_options s = plain;
    s.stream = true;
    s.budget = 2 * slab_bytes(path); // the batch's experts but 2 take transient slots
    const run_result r = run_model(path, s);
    moe_stream_force_reader_pool(0);
    EXPECT_GE(r.io.slab_memory, 1u);
    EXPECT_GT(drops.holds, 0) << "transient slots went to the dropper";
    EXPECT_EQ(drops.reads_into_held, 0) << "a read landed in a transient slot whose drop was still to come";
    EXPECT_TRUE(bit_identical(base.logits, r.logits));
}

// Single-token steps take their layers' transient slots again and again:
// as many as one token's layer selects stay committed from layer to layer,
// so no step gives them back (and faults them in again) between layers;
// only the close does.
TEST(libext_slab_model, a_steps_transient_slots_stay_committed_between_layers) {
    const std::string path = model_path("libext-slab-wide-f32");
    run_options plain;
    plain.prompt = 1;
    plain.steps = 6;
    const run_result base = run_model(path, plain);
    moe_stream_force_reader_pool(1); // the pool's reads go through the fake
    fake_sys sys;
    std::atomic<int> drops{0};
    sys.madvise_ranges = [&drops](const iovec * r, size_t n, int advice) {
        if (advice == MADV_DONTNEED || advice == MADV_FREE) {
            drops += 1;
        }
        return sys_io_real().madvise_ranges_fn(r, n, advice);
    };
    run_options s = plain;
    s.stream = true;
    s.budget = 2 * slab_bytes(path); // a step's 8 experts per layer: 6 take transient slots
    const run_result r = run_model(path, s);
    moe_stream_force_reader_pool(0);
    EXPECT_GE(r.io.slab_memory, 1u);
    EXPECT_GT(r.stats.cache_misses, 0u);
    EXPECT_LE(drops.load(), 1) << "transient slots went back between the layers of single-token steps";
    EXPECT_TRUE(bit_identical(base.logits, r.logits));
}

// Locked memory of the process in bytes (VmLck of /proc/self/status).
uint64_t locked_bytes() {
    std::ifstream f("/proc/self/status");
    std::string key;
    while (f >> key) {
        if (key == "VmLck:") {
            uint64_t kib = 0;
            f >> kib;
            return kib * 1024;
        }
        f.ignore(1 << 16, '\n');
    }
    return 0;
}

// True when a lock shows in this process's locked memory: the sanitizers
// take mlock over and lock nothing.
bool locks_take_effect() {
    const long page = ::sysconf(_SC_PAGESIZE);
    void * p = ::mmap(nullptr, (size_t) page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        return false;
    }
    const uint64_t before = locked_bytes();
    const bool locked = ::mlock(p, (size_t) page) == 0 && locked_bytes() > before;
    ::munlock(p, (size_t) page);
    ::munmap(p, (size_t) page);
    return locked;
}

// The dense ranges the stream pins are locked while it is open, so a memory
// cap's reclaim cannot take the pages every token reads (they would be read
// again from the disk inside the products); the close lets them go. Where
// the memory-lock limit refuses, the stream opens all the same, unlocked.
TEST(libext_slab_model, pinned_dense_ranges_are_locked_while_the_stream_is_open) {
    const std::string path = model_path("libext-slab-q8_0");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    rlimit given{};
    ASSERT_EQ(::getrlimit(RLIMIT_MEMLOCK, &given), 0);
    // A process that may lock memory (root) locks beyond any limit; a hard
    // limit that covers the whole file covers its dense ranges.
    enum class locking { none, all, unknown };
    const bool    privileged = ::geteuid() == 0;
    rlimit raised = given;
    raised.rlim_cur = given.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_MEMLOCK, &raised), 0);
    const bool    effective  = locks_take_effect();
    const locking at_hard    = !effective ? locking::none
                               : privileged || given.rlim_max == RLIM_INFINITY ||
                                       given.rlim_max >= static_cast<rlim_t>(st.st_size)
                                   ? locking::all
                                   : locking::unknown;
    struct row { const char * name; rlim_t soft; locking expected; };
    const row rows[] = {
        {"a limit of nothing", 0, privileged && effective ? locking::all : locking::none},
        {"the hard limit", given.rlim_max, at_hard},
    };
    backend_once();
    for (const row & c : rows) {
        SCOPED_TRACE(c.name);
        rlimit limit = given;
        limit.rlim_cur = c.soft;
        ASSERT_EQ(::setrlimit(RLIMIT_MEMLOCK, &limit), 0);
        llama_model_params mp = llama_model_default_params();
        mp.n_gpu_layers = 0;
        moe_stream_prepare_model_params(&mp);
        llama_model * model = llama_model_load_from_file(path.c_str(), mp);
        ASSERT_NE(model, nullptr);
        void * base = nullptr;
        ASSERT_EQ(moe_stream_add_file_mapping(path.c_str(), &base), 0);
        const uint64_t before = locked_bytes();
        EXPECT_EQ(moe_stream_attach_model(path.c_str(), 1, 3 * slab_bytes(path)), 0);
        const uint64_t open = locked_bytes();
        moe_stream_close();
        const uint64_t closed = locked_bytes();
        moe_stream_remove_mapping(base, (uint64_t) st.st_size);
        llama_model_free(model);
        if (c.expected == locking::all) {
            EXPECT_GT(open, before) << "no dense page was locked";
        } else if (c.expected == locking::none) {
            EXPECT_EQ(open, before) << "pages were locked beyond the limit";
        }
        EXPECT_EQ(closed, before) << "the close left dense pages locked";
    }
    ASSERT_EQ(::setrlimit(RLIMIT_MEMLOCK, &given), 0);
}

// Other processes' memory use (the available-memory reading near nothing)
// and dense pages found paged out shrink the pool, but never below the slabs
// one step uses: held below that, the layers' fixed order evicts experts
// before their next use and the hits collapse. Under either pressure the
// hits stay near those of a pool of exactly one step's slabs with memory to
// spare (the working-set bound).
TEST(libext_slab_model, memory_pressure_leaves_the_pool_a_steps_experts) {
    const std::string path = model_path("libext-slab-deep-q8_0");
    constexpr int32_t step_slabs = 4 * 16; // layers x experts used
    run_options plain;
    plain.prompt = 1;
    plain.steps = 12;
    const run_result base = run_model(path, plain);
    struct pressure { const char * what; int32_t slabs; uint64_t avail; bool dense_out; };
    const pressure rows[] = {
        { "one step's slabs, memory to spare", step_slabs, 64ull << 30, false },
        { "almost no memory available", 96, 1, false },
        { "dense pages paged out", 96, 64ull << 30, true },
    };
    double bound = 0;
    for (const pressure & p : rows) {
        SCOPED_TRACE(p.what);
        fake_sys sys;
        sys.mem_available = p.avail;
        sys.every_page_out = p.dense_out;
        run_options s = plain;
        s.stream = true;
        s.budget = (uint64_t) p.slabs * stream_run::slab_bytes(path);
        s.steps_only = true;
        const run_result r = run_model(path, s);
        EXPECT_GE(r.io.slab_memory, 1u);
        EXPECT_TRUE(bit_identical(base.logits, r.logits));
        EXPECT_GE(r.pool_active, step_slabs) << "the budget left fewer slabs than a step uses";
        EXPECT_GE(r.pool_in_use, step_slabs);
        if (bound == 0) {
            bound = hit_rate(r);
            EXPECT_GT(bound, 0.5) << "the steps share most experts";
        } else {
            EXPECT_GE(hit_rate(r), 0.9 * bound) << "hits fell below the working-set bound";
        }
    }
}

} // namespace
