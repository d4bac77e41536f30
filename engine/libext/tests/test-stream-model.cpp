// Streaming against the plain memory-mapped run on generated models: the
// logits must be bit-identical, through prefill batches, decode steps and a
// budget that keeps evicting.

#include "stream-run.h"
#include "fake-sys.h"
#include "moe-stream.h"
#include "stream-fakes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace stream_run;
using namespace stream_fakes;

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
    // Reads stay in flight across products and the next layer is read ahead
    // in every variant; the reader pool is forced once where io_uring works.
    // With one graph stop per layer no product computes before the next
    // one's ask, so each must wait for its own reads there.
    // Only the variants that need the fake system calls take them: the others
    // read through io_uring where the kernel allows it.
    // Evicted pages can be moved under the next reads only where nothing is
    // poisoned (a poisoned page always has memory behind it); there a read
    // that missed its moved pages leaves another expert's bytes, which
    // identity catches as surely as poison.
    struct variant { const char * what; uint64_t budget; bool refuse_direct; bool force_pool; bool product_stops; bool poison; };
    const variant variants[] = {
        { "roomy budget", 64ull << 20, false, false, true, true },
        { "four slabs", 4 * 48 * 1024, false, false, true, true }, // every layer evicts the last one's experts
        { "O_DIRECT refused", 64ull << 20, true, false, true, true },
        { "reader pool forced", 4 * 48 * 1024, false, true, true, true },
        { "one stop per layer", 4 * 48 * 1024, false, false, false, true },
        { "one stop per layer, reader pool", 4 * 48 * 1024, false, true, false, true },
        { "four slabs, evicted pages moved", 4 * 48 * 1024, false, false, true, false },
        { "evicted pages moved, reader pool", 4 * 48 * 1024, false, true, true, false },
    };
    uint64_t stops[2] = {}; // per layer, per product
    for (const variant & v : variants) {
        moe_stream_force_reader_pool(v.force_pool);
        std::optional<fake_sys> sys;
        if (v.refuse_direct) {
            refuse_direct(sys.emplace());
        }
        run_options s = plain;
        s.stream = true;
        s.budget = v.budget;
        s.poison = v.poison ? 0xFF : -1;
        s.move_pages = !v.poison;
        s.product_stops = v.product_stops;
        const run_result streamed = run_model(path, s);
        stops[v.product_stops ? 1 : 0] = streamed.io.stops;
        EXPECT_TRUE(bit_identical(base.logits, streamed.logits)) << c.model << " " << v.what;
        EXPECT_GT(streamed.stats.experts_read, 0u) << v.what;
        EXPECT_GT(streamed.stats.bytes_read, 0u) << v.what;
        EXPECT_GT(streamed.remapped, 0u) << v.what;
        if (v.refuse_direct) {
            EXPECT_EQ(streamed.stats.handles_passed, 0) << "every reader fell back to buffered reads";
        }
        if (v.force_pool || v.refuse_direct) {
            EXPECT_EQ(streamed.io.engine, 1u) << v.what << ": the reader pool reads";
        }
        EXPECT_GT(streamed.io.requests, 0u) << v.what;
        if (!v.poison) {
            EXPECT_GT(streamed.io.moved_bytes, 0u) << v.what << ": the reads landed in moved pages";
        }
        moe_stream_force_reader_pool(0);
    }
    EXPECT_GT(stops[0], 0u);
    // How many of the product stops happen depends on how fast the reads
    // come in; see the delayed-reads test for a case where they must.
    EXPECT_LE(stops[0], stops[1]) << "one stop per layer never stops more often";
}

INSTANTIATE_TEST_SUITE_P(libext, stream_vs_mapped,
                         ::testing::Values(model_case{ "libext-moe-f32", 1 }, model_case{ "libext-moe-f32", 48 },
                                           model_case{ "libext-moe-q8_0", 1 }, model_case{ "libext-moe-q8_0", 48 },
                                           model_case{ "libext-moe-q4_0", 1 }, model_case{ "libext-moe-q4_0", 48 },
                                           model_case{ "libext-moe-wide-q8_0", 48 }),
                         [](const auto & param_info) { return model_case_name(param_info.param, 11); });

// The first reads of the down projections (each layer's last product) held
// back for a long while: the products before it run meanwhile, and a product
// that went ahead without waiting for its own reads would multiply poison.
// Both stop plans; with stops after products, the held reads make the
// earlier products stop so that they compute while the reads are out.
TEST(libext_stream_model, delayed_reads_are_waited_for_by_their_product) {
    for (const stream_kind & k : stream_kinds) {
        SCOPED_TRACE(k.what);
        const std::string path = model_path(k.q8_0_model);
        const auto down = tensor_ranges_named(path, "ffn_down_exps");
        ASSERT_FALSE(down.empty());
        run_options plain; // single tokens: each layer's three reads in one pass
        const run_result base = run_model(path, plain);
        uint64_t stops[2] = {}; // per layer, after products
        for (const bool product_stops : { true, false }) {
            SCOPED_TRACE(product_stops ? "a stop per product" : "a stop per layer");
            moe_stream_force_reader_pool(1); // the pool's reads go through the fake
            fake_sys sys;
            held_reads held(sys, down, 4, k.slabs ? 500 : 1000);
            run_options s = plain;
            s.stream = true;
            s.budget = small_budget(k, path);
            s.poison = 0xFF;
            s.product_stops = product_stops;
            const run_result streamed = run_model(path, s);
            moe_stream_force_reader_pool(0);
            stops[product_stops ? 1 : 0] = streamed.io.stops;
            EXPECT_EQ(streamed.io.slab_memory != 0, k.slabs);
            EXPECT_GT(held.delayed.load(), 0);
            EXPECT_TRUE(bit_identical(base.logits, streamed.logits));
        }
        EXPECT_GT(stops[1], stops[0]) << "held reads of a later product keep the stop after the earlier ones";
    }
}

// Steps whose experts are all resident stop at each layer's router only:
// with nothing in flight a stop after a product would buy no overlap, only
// another wake-up of the compute threads.
TEST(libext_stream_model, steps_without_reads_stop_only_at_the_routers) {
    constexpr uint64_t layers = 3; // of the q8_0 test model
    const std::string path = model_path("libext-moe-q8_0");
    run_options plain;
    plain.prompt = 64; // selects every expert of the small model: the steps after it read nothing
    plain.steps = 4;
    const run_result base = run_model(path, plain);
    run_options s = plain;
    s.stream = true;
    s.budget = 64ull << 20;
    s.poison = 0xFF;
    s.steps_only = true;
    const run_result r = run_model(path, s);
    ASSERT_EQ(r.stats.cache_misses, 0u) << "the steps find every expert resident";
    EXPECT_GT(r.stats.cache_hits, 0u);
    EXPECT_EQ(r.io.stops, layers * (uint64_t) s.steps);
    EXPECT_TRUE(bit_identical(base.logits, r.logits));
}

TEST(libext_stream_model, unread_poisoned_experts_give_nan) {
    for (const stream_kind & k : stream_kinds) {
        SCOPED_TRACE(k.what);
        run_options s;
        s.stream = true;
        s.prompt = 4;
        s.steps = 1;
        s.poison = 0xFF;
        s.skip_reads = true;
        const run_result r = run_model(model_path(k.f32_model), s);
        EXPECT_EQ(r.io.slab_memory != 0, k.slabs);
        EXPECT_EQ(count_nan(r.logits), r.logits.size()) << "the stock product must never see unread experts";
        EXPECT_EQ(r.stats.bytes_read, 0u);
    }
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
    EXPECT_EQ(streamed.stats.active, 0u) << "a refused stream does not report itself running";
    EXPECT_EQ(count_nan(streamed.logits), 0u);
}

// The next layer's experts are read ahead when they are not resident: those
// the previous step chose there, or the router look-ahead's guess. Some are
// used; a small pool evicts others before their layer comes, which must
// cost nothing but the read.
TEST(libext_stream_model, read_ahead_experts_are_used_or_evicted_safely) {
    const std::string path = model_path("libext-moe-q8_0");
    run_options plain;
    plain.prompt = 1;
    plain.steps = 8;
    const run_result base = run_model(path, plain);
    for (const int mode : { 1, 2 }) {
        SCOPED_TRACE(mode == 1 ? "previous step's experts" : "router look-ahead");
        uint64_t reads = 0, hits = 0, unused = 0;
        for (uint64_t slabs : { 10u, 14u, 20u }) { // a step needs 36 experts
            run_options s = plain;
            s.stream = true;
            s.budget = slabs * 48 * 1024;
            s.poison = 0xFF;
            s.prefetch = mode;
            const run_result r = run_model(path, s);
            EXPECT_TRUE(bit_identical(base.logits, r.logits)) << slabs << " slabs";
            EXPECT_LE(r.io.prefetch_hits + r.io.prefetch_unused, r.io.prefetch_reads) << slabs << " slabs";
            reads += r.io.prefetch_reads;
            hits += r.io.prefetch_hits;
            unused += r.io.prefetch_unused;
        }
        EXPECT_GT(reads, 0u);
        EXPECT_GT(hits, 0u) << "the read-ahead experts are often the ones chosen";
        EXPECT_GT(unused, 0u) << "a small pool evicts some read-ahead experts unused";
    }
}

// Reads that fail on both handles leave their experts unread, whether no
// byte came or only part of them: those experts must not be published (the
// batch decoded again from an empty cache would get the unread bytes from
// the cache), and the slabs they had are freed and no longer counted in use
// (a pool that thinks itself fuller evicts early).
TEST(libext_stream_model, failed_reads_are_not_cached) {
    for (const stream_kind & k : stream_kinds) {
        const std::string path = model_path(k.f32_model);
        run_options plain;
        plain.prompt = 48; // selects every expert of the small model
        plain.steps = 0;
        const run_result base = run_model(path, plain);
        for (const read_fault fault : { read_fault::at_once, read_fault::part_way }) {
            SCOPED_TRACE(std::string(k.what) + (fault == read_fault::part_way ? ", part-way" : ", at once"));
            run_options s = plain;
            s.stream = true;
            s.budget = 64ull << 20;
            s.poison = 0xFF;
            s.fault = fault;
            std::tie(s.fail_lo, s.fail_hi) = tensor_range(path, "blk.0.ffn_up_exps.weight");
            const run_result r = run_model(path, s);
            EXPECT_EQ(r.io.slab_memory != 0, k.slabs);
            EXPECT_GT(r.read_failures, 0u);
            const pool_census & c = r.after_failures;
            EXPECT_EQ(c.loaded_unread, 0) << "an expert whose read failed was published";
            EXPECT_EQ(c.in_use, c.allocated) << "a failed read's slab is still counted in use";
            EXPECT_EQ(c.loaded, c.allocated);
            EXPECT_GT(c.loaded, 0) << "the experts whose reads came were kept";
            EXPECT_TRUE(bit_identical(base.logits, r.logits)) << "a failed expert was served from the cache";
            EXPECT_EQ(count_nan(r.logits), 0u);
        }
    }
}

// A pass's evicted pages go back on the dropper thread while the products
// compute. A later pass must not read into pages of a drop still to come:
// the drop would then zero the expert it just read. With one layer, each
// step's pass reads into the tensors whose experts the step before evicted.
// The first drops are held until a read lands in their pages (a pass that
// did not wait for them) or two seconds pass (one that did).
TEST(libext_stream_model, no_read_lands_in_pages_whose_drop_is_still_to_come) {
    const std::string path = model_path("libext-moe-one-layer-q8_0");
    run_options plain;
    plain.prompt = 1;
    plain.steps = 12;
    const run_result base = run_model(path, plain);
    moe_stream_force_reader_pool(1); // the pool's reads go through the fake
    fake_sys sys;
    held_drops drops(sys, 4);
    run_options s = plain;
    s.stream = true;
    s.budget = 4 * 48 * 1024; // four slabs: every step evicts
    const run_result r = run_model(path, s);
    moe_stream_force_reader_pool(0);
    EXPECT_GT(drops.holds, 0) << "drops went to the dropper";
    EXPECT_EQ(drops.reads_into_held, 0) << "a read landed in pages whose drop was still to come";
    EXPECT_TRUE(bit_identical(base.logits, r.logits));
}

} // namespace
