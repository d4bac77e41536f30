// The pool's pure logic: slab sizes, budget rules, hash probing and erase,
// shared counters, pass protection, the clock sweep and clear.

#include "fake-sys.h"
#include "slab-pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr uint64_t KiB = 1024, MiB = 1024 * KiB;

std::unique_ptr<slab_pool> make_pool(uint64_t slice, uint64_t budget, const std::vector<const void *> * probes = nullptr) {
    auto pool = std::make_unique<slab_pool>();
    budget_inputs in;
    in.probe_pages = probes;
    slab_pool_create(*pool, slice, budget, in);
    return pool;
}

// Claims a slab for (offset, id) and publishes it, as a read pass does.
int32_t load_expert(slab_pool & pool, uint64_t offset, uint32_t id, uint64_t slice, uint32_t score = 1) {
    pool.pass += 1;
    const int32_t s = expert_slab_alloc(pool, pool.pass, score);
    if (s < 0) {
        return s;
    }
    slab_record & r = pool.slabs[(size_t) s];
    r = slab_record{ true, true, offset, id, slice, 0, score, true, pool.pass, true };
    EXPECT_TRUE(expert_hash_insert(pool, s));
    return s;
}

// Experts whose keys share one home slot.
std::vector<uint32_t> colliding_ids(uint64_t offset, size_t n) {
    std::map<int32_t, std::vector<uint32_t>> by_home;
    for (uint32_t id = 0;; ++id) {
        auto & v = by_home[expert_key_home(offset, id)];
        v.push_back(id);
        if (v.size() == n) {
            return v;
        }
    }
}

TEST(libext_slab_pool, slab_size_and_count_follow_the_budget) {
    fake_sys sys; // memory status fails: target min(count, 256)
    struct row { uint64_t slice, budget, slab_size; int32_t count; };
    const row rows[] = {
        { 1 * MiB,     64 * MiB,   1 * MiB + 32 * KiB, 62 },
        { 1 * MiB + 1, 64 * MiB,   1 * MiB + 48 * KiB, 61 },
        { 4 * KiB,     0,          48 * KiB, 6144 },                 // 0 means 3 GiB, capped at 6144
        { 1 * MiB,     64 * KiB - 1, 1 * MiB + 32 * KiB, 2978 },     // below 64 KiB means 3 GiB
        { 8 * MiB,     4 * MiB,    0, 0 },                           // slab larger than the budget: no pool
        { 0,           64 * MiB,   0, 0 },                           // no expert slices
    };
    for (const row & r : rows) {
        auto pool = make_pool(r.slice, r.budget);
        EXPECT_EQ(pool->slab_size, r.slab_size) << r.slice << " " << r.budget;
        EXPECT_EQ(pool->count, r.count) << r.slice << " " << r.budget;
    }
}

// The floor is 48 slabs, or the slabs one step uses when that is more: a
// pool below it evicts every expert before its layer comes round again.
TEST(libext_slab_pool, active_count_stays_between_its_floor_and_the_slab_count) {
    fake_sys sys;
    struct row { uint64_t avail, budget; int32_t step_slabs, active; };
    const row rows[] = {
        { 0,            400 * MiB, 0,   256 },  // failed query: min(count, 256); count = 400 slabs of 1 MiB
        { 100 * MiB,    400 * MiB, 0,   48 },   // nearly no memory: never below 48
        { 100 * MiB,    400 * MiB, 112, 112 },  // nor below one step's slabs
        { 100 * MiB,    400 * MiB, 30,  48 },   // a smaller step keeps 48
        { 0,            400 * MiB, 300, 300 },  // failed query, a step above 256
        { 64ull << 30,  400 * MiB, 0,   400 },  // plenty: capped by the count
        { 64ull << 30,  20 * MiB,  0,   20 },   // fewer slabs than 48: all of them
        { 100 * MiB,    100 * MiB, 112, 100 },  // fewer slabs than a step: all of them
        { 1650 * MiB,   400 * MiB, 112, 255 },  // (1650 - 1350) MiB free x 0.85 over 1 MiB slabs
    };
    for (const row & r : rows) {
        SCOPED_TRACE(::testing::Message() << r.avail << " " << r.budget << " " << r.step_slabs);
        sys.mem_available = r.avail;
        auto pool = make_pool(1 * MiB - 32 * KiB, r.budget); // slab size exactly 1 MiB
        EXPECT_EQ(pool->slab_size, 1 * MiB);
        budget_inputs in;
        in.working_set = r.step_slabs;
        slab_pool_budget_update(*pool, 0, in);
        EXPECT_EQ(pool->active, r.active);
    }
}

TEST(libext_slab_pool, reserve_rises_with_paged_out_dense_pages_and_falls_slowly) {
    fake_sys sys;
    static char pages[12][4096];
    std::vector<const void *> probes;
    for (auto & p : pages) {
        probes.push_back(p);
    }
    auto pool = make_pool(1 * MiB - 32 * KiB, 300 * MiB, &probes); // 300 slabs, target 256
    budget_inputs in{ &probes };

    for (int i = 0; i < 3; ++i) {
        sys.paged_out.insert(probes[(size_t) i]);
    }
    slab_pool_budget_update(*pool, 1, in);
    EXPECT_EQ(pool->reserve, 0) << "3 of 12 paged out is not enough";

    sys.paged_out.insert(probes[3]);
    slab_pool_budget_update(*pool, 1, in);
    EXPECT_EQ(pool->reserve, 64);
    EXPECT_EQ(pool->active, 256 - 64);
    slab_pool_budget_update(*pool, 2, in);
    slab_pool_budget_update(*pool, 3, in);
    EXPECT_EQ(pool->reserve, 150) << "capped at half the slab count";
    EXPECT_EQ(pool->active, 256 - 150);
    budget_inputs step = in;
    step.working_set = 200;
    slab_pool_budget_update(*pool, 4, step);
    EXPECT_EQ(pool->reserve, 150);
    EXPECT_EQ(pool->active, 200) << "the reserve never takes the pool below one step's slabs";

    sys.paged_out.clear();
    slab_pool_budget_update(*pool, 33, in);
    EXPECT_EQ(pool->reserve, 150) << "falls only on pass 0 or multiples of 32";
    slab_pool_budget_update(*pool, 64, in);
    EXPECT_EQ(pool->reserve, 142);
    slab_pool_budget_update(*pool, 0, in);
    EXPECT_EQ(pool->reserve, 134);
}

TEST(libext_slab_pool, erase_in_a_probe_run_keeps_the_rest_findable) {
    fake_sys sys;
    constexpr uint64_t off = 0x123000, slice = 64 * KiB;
    auto pool = make_pool(slice, 64 * MiB);
    const std::vector<uint32_t> ids = colliding_ids(off, 5);
    std::vector<int32_t> slabs;
    for (uint32_t id : ids) {
        slabs.push_back(load_expert(*pool, off, id, slice));
        ASSERT_GE(slabs.back(), 0);
    }
    for (size_t victim = 0; victim < ids.size(); ++victim) {
        auto p = make_pool(slice, 64 * MiB);
        for (size_t i = 0; i < ids.size(); ++i) {
            ASSERT_EQ(load_expert(*p, off, ids[i], slice), slabs[i]);
        }
        slab_record & v = p->slabs[(size_t) slabs[victim]];
        expert_hash_erase(*p, off, ids[victim], slabs[victim]);
        v.loaded = false;
        for (size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(expert_hash_find(*p, off, ids[i], slice), i == victim ? -1 : slabs[i])
                << "victim " << victim << " lookup " << i;
        }
    }
    EXPECT_EQ(expert_hash_find(*pool, off, ids[0], slice + 1), -1) << "the slice is part of the match";
}

TEST(libext_slab_pool, colliding_experts_share_one_use_counter) {
    slab_pool pool;
    const std::vector<uint32_t> ids = colliding_ids(0x5000, 2);
    EXPECT_EQ(expert_use_bump(pool, 0x5000, ids[0]), 1u);
    EXPECT_EQ(expert_use_bump(pool, 0x5000, ids[1]), 2u);
    slab_pool_decay(pool);
    EXPECT_EQ(expert_use_bump(pool, 0x5000, ids[0]), 2u);
}

TEST(libext_slab_pool, clock_sweep_spares_the_running_pass_and_touched_slabs) {
    fake_sys sys;
    constexpr uint64_t slice = 1 * MiB - 32 * KiB;
    auto pool = make_pool(slice, 3 * MiB); // 3 slabs, all active
    ASSERT_EQ(pool->count, 3);
    ASSERT_EQ(pool->active, 3);
    int released = 0;
    pool->release_pages = [&](slab_record &) { ++released; };

    // The pool starts with no slab in use: the free ones are taken first.
    for (uint32_t id = 0; id < 3; ++id) {
        ASSERT_GE(load_expert(*pool, 0x1000, id, slice, 5), 0);
    }
    // All three touched, scores 5: a new expert of score 9 clears the marks
    // on the first round and takes the first untouched slab on the second.
    pool->pass += 1;
    const int32_t s = expert_slab_alloc(*pool, pool->pass, 9);
    ASSERT_GE(s, 0);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(expert_hash_find(*pool, 0x1000, pool->slabs[(size_t) s].expert_id, slice), -1);

    // A slab stamped with the running pass is never taken, nor with a lower score.
    for (slab_record & r : pool->slabs) {
        r.touched = false;
        r.loaded = true;
        r.pass_stamp = pool->pass;
    }
    EXPECT_EQ(expert_slab_alloc(*pool, pool->pass, 100), -1);
    for (slab_record & r : pool->slabs) {
        r.pass_stamp = 1;
    }
    EXPECT_EQ(expert_slab_alloc(*pool, pool->pass, 2), -1) << "scores of 5 beat a new score of 2";
    EXPECT_EQ(expert_slab_alloc(*pool, pool->pass, 5), -1) << "an equal score does not evict a resident expert";
    EXPECT_EQ(released, 1);

    // With a guard, every pass since the guard is protected too.
    pool->guard_pass = 1;
    EXPECT_EQ(expert_slab_alloc(*pool, pool->pass, 100), -1);
}

// The target counts the pool's own slabs in use as free memory: they are
// what the budget hands out, and available memory no longer includes them.
TEST(libext_slab_pool, active_count_counts_the_pools_own_slabs_as_free) {
    fake_sys sys;
    constexpr uint64_t slice = 1 * MiB - 32 * KiB; // slab size exactly 1 MiB
    struct row { uint64_t avail; int32_t in_use, active; };
    const row rows[] = {
        { 1550 * MiB, 100, 255 }, // (100 + 1550 - 1350) MiB x 0.85
        { 1450 * MiB, 200, 255 }, // (200 + 1450 - 1350) x 0.85
        { 1380 * MiB, 60, 76 },   // (60 + 30) x 0.85 = 76.5
        { 1350 * MiB, 50, 48 },   // 42.5, raised to the floor of 48
    };
    for (const row & r : rows) {
        SCOPED_TRACE(r.in_use);
        sys.mem_available = 64ull << 30;
        auto pool = make_pool(slice, 400 * MiB);
        for (int32_t id = 0; id < r.in_use; ++id) {
            ASSERT_GE(load_expert(*pool, 0x3000, (uint32_t) id, slice), 0);
        }
        ASSERT_EQ(pool->in_use, r.in_use);
        sys.mem_available = r.avail;
        slab_pool_budget_update(*pool, pool->pass, budget_inputs{});
        EXPECT_EQ(pool->active, r.active);
        EXPECT_EQ(pool->in_use, std::min(r.in_use, r.active)) << "evicted down to the active count";
    }
}

// A slab used since the hand last passed gets a second chance: the hand
// clears its mark and takes the next unused one, even though the touched
// slabs come first.
TEST(libext_slab_pool, clock_sweep_takes_the_untouched_slab_past_touched_ones) {
    fake_sys sys;
    constexpr uint64_t slice = 1 * MiB - 32 * KiB;
    auto pool = make_pool(slice, 3 * MiB);
    ASSERT_EQ(pool->count, 3);
    for (uint32_t id = 0; id < 3; ++id) {
        ASSERT_GE(load_expert(*pool, 0x1000, id, slice, 5), 0);
    }
    const bool touched[] = {true, true, false};
    for (size_t i = 0; i < 3; ++i) {
        pool->slabs[i].touched = touched[i];
    }
    pool->clock_hand = 0;
    pool->pass += 1;
    EXPECT_EQ(expert_slab_alloc(*pool, pool->pass, 9), 2);
    EXPECT_FALSE(pool->slabs[0].touched);
    EXPECT_FALSE(pool->slabs[1].touched);
    // The spared experts are still found.
    EXPECT_EQ(expert_hash_find(*pool, 0x1000, pool->slabs[0].expert_id, slice), 0);
    EXPECT_EQ(expert_hash_find(*pool, 0x1000, pool->slabs[1].expert_id, slice), 1);
}

TEST(libext_slab_pool, budget_eviction_and_clear_release_pages) {
    fake_sys sys;
    constexpr uint64_t slice = 1 * MiB - 32 * KiB;
    auto pool = make_pool(slice, 100 * MiB); // 100 slabs, target min(100, 256): all active
    int released = 0;
    pool->release_pages = [&](slab_record &) { ++released; };
    EXPECT_EQ(pool->in_use, 0) << "a new pool holds no expert";
    for (uint32_t id = 0; id < 100; ++id) {
        ASSERT_GE(load_expert(*pool, 0x2000, id, slice), 0);
        ASSERT_EQ(pool->in_use, (int32_t) id + 1) << "a slab counts once it holds an expert";
    }
    EXPECT_EQ(pool->in_use, 100);

    sys.mem_available = 1; // almost nothing free: active drops to 48
    const int32_t first = expert_hash_find(*pool, 0x2000, 0, slice);
    pool->slabs[(size_t) first].pass_stamp = pool->pass; // in use by the running pass
    slab_pool_budget_update(*pool, pool->pass, budget_inputs{});
    EXPECT_EQ(pool->active, 48);
    EXPECT_EQ(pool->in_use, 48);
    EXPECT_EQ(released, 52);
    EXPECT_EQ(expert_hash_find(*pool, 0x2000, 0, slice), first) << "the running pass's slab is never evicted";
    EXPECT_EQ(expert_hash_find(*pool, 0x2000, 1, slice), -1);

    slab_pool_clear(*pool, budget_inputs{});
    EXPECT_EQ(pool->in_use, 0);
    EXPECT_EQ(released, 100);
    for (uint32_t id = 0; id < 100; ++id) {
        EXPECT_EQ(expert_hash_find(*pool, 0x2000, id, slice), -1);
    }
    pool->pass += 1;
    EXPECT_GE(expert_slab_alloc(*pool, pool->pass, 1), 0) << "growth commits slabs again";
    EXPECT_EQ(pool->in_use, 1);
}

} // namespace
