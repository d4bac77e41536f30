/*
 * Manages a fixed set of slabs, each holding one expert, and finds them by tensor offset and
 * expert id through an open-addressed hash table of slab indexes. Allocation takes an unused slab
 * while the active limit allows, and otherwise a clock scan evicts a less used one. The budget
 * update moves that limit with available memory and signs of paging, evicting when too many slabs
 * are in use. Slabs stamped by a protected pass are spared by both. Dropping a slab removes its
 * hash entry before its pages are released.
 */
#include "slab-pool.h"

#include "sys-io.h"

#include <algorithm>
#include <cstring>

namespace {

// Wrapping with a mask instead of a modulo requires the table size to be a power of two.
constexpr int32_t HASH_MASK = EXPERT_HASH_SLOTS - 1;

uint64_t round_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// Gives a slab's expert pages back and forgets the expert.
void slab_drop(slab_pool & pool, int32_t i) {
    slab_record & s = pool.slabs[(size_t) i];
    if (s.loaded) {
        // The record must still carry the key it was inserted under, since the erase starts
        // probing from that key's home.
        expert_hash_erase(pool, s.tensor_offset, s.expert_id, i);
        s.loaded = false;
    }
    if (s.holds_pages) {
        if (pool.release_pages) {
            pool.release_pages(s);
        }
        s.holds_pages = false;
    }
}

} // namespace

slab_pool::slab_pool() {
    // Empty is -1, because 0 is a valid slab index.
    std::fill(std::begin(hash), std::end(hash), -1);
    std::fill(std::begin(use_counts), std::end(use_counts), 0u);
}

// Mixes the key so that the low bits, which alone pick the home position, depend on the whole
// offset and id.
uint64_t expert_key_mix(uint64_t tensor_offset, uint32_t expert_id) {
    uint64_t x = tensor_offset ^ ((uint64_t) expert_id * 0x9E3779B97F4A7C15ull);
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

int32_t expert_key_home(uint64_t tensor_offset, uint32_t expert_id) {
    return (int32_t) (expert_key_mix(tensor_offset, expert_id) & HASH_MASK);
}

// Linear probing from the key's home. The first empty position ends the search, which is correct
// only because the erase leaves no gaps in a run. A slab with the right key but another slice
// size, or one not yet loaded, is not a hit.
int32_t expert_hash_find(const slab_pool & pool, uint64_t tensor_offset, uint32_t expert_id, uint64_t slice) {
    if (pool.count <= 0) {
        return -1;
    }
    int32_t h = expert_key_home(tensor_offset, expert_id);
    for (int32_t step = 0; step < EXPERT_HASH_SLOTS; ++step, h = (h + 1) & HASH_MASK) {
        const int32_t slab = pool.hash[h];
        if (slab < 0) {
            return -1;
        }
        const slab_record & s = pool.slabs[(size_t) slab];
        if (s.loaded && s.tensor_offset == tensor_offset && s.expert_id == expert_id && s.slice == slice) {
            return slab;
        }
    }
    return -1;
}

// The slab's offset and id must be set beforehand, as they choose the position. Meeting the slab's
// own index first makes a repeated insert harmless; false means the table is full.
bool expert_hash_insert(slab_pool & pool, int32_t slab) {
    const slab_record & s = pool.slabs[(size_t) slab];
    int32_t h = expert_key_home(s.tensor_offset, s.expert_id);
    for (int32_t step = 0; step < EXPERT_HASH_SLOTS; ++step, h = (h + 1) & HASH_MASK) {
        if (pool.hash[h] == slab || pool.hash[h] < 0) {
            pool.hash[h] = slab;
            return true;
        }
    }
    return false;
}

void expert_hash_erase(slab_pool & pool, uint64_t tensor_offset, uint32_t expert_id, int32_t slab) {
    int32_t hole = expert_key_home(tensor_offset, expert_id);
    int32_t step = 0;
    for (; step < EXPERT_HASH_SLOTS; ++step, hole = (hole + 1) & HASH_MASK) {
        if (pool.hash[hole] < 0) {
            return;
        }
        if (pool.hash[hole] == slab) {
            break;
        }
    }
    if (step == EXPERT_HASH_SLOTS) {
        return;
    }
    // Backward shift keeps every later entry of the probe run reachable.
    int32_t cur = (hole + 1) & HASH_MASK;
    for (int32_t k = 0; k < EXPERT_HASH_SLOTS && pool.hash[cur] >= 0; ++k, cur = (cur + 1) & HASH_MASK) {
        const slab_record & s = pool.slabs[(size_t) pool.hash[cur]];
        const int32_t home = expert_key_home(s.tensor_offset, s.expert_id);
        // An entry may move back only if the hole lies between its home and its present place.
        // With the hole at 6, an entry at 7 with home 5 moves (distance 1 < 2), but one at 7 with
        // home 7 stays, since moving it before its home would hide it.
        if (((hole - home) & HASH_MASK) < ((cur - home) & HASH_MASK)) {
            pool.hash[hole] = pool.hash[cur];
            hole = cur;
        }
    }
    pool.hash[hole] = -1;
}

void expert_hash_reset(slab_pool & pool) {
    std::fill(std::begin(pool.hash), std::end(pool.hash), -1);
}

// Counters are indexed by home position without comparing keys, so experts that share a home also
// share a count.
uint32_t expert_use_bump(slab_pool & pool, uint64_t tensor_offset, uint32_t expert_id) {
    return ++pool.use_counts[expert_key_home(tensor_offset, expert_id)];
}

uint64_t slab_size_for(uint64_t largest_slice) {
    return round_up(largest_slice + SLAB_PAD, SLAB_ROUND);
}

// With guard 5 and pass 7, stamps 5 to 7 are protected; with guard 9, only stamp 7 is.
bool slab_pool_protected(const slab_pool & pool, const slab_record & s, uint64_t pass) {
    // Without a guard (0, or one set for a later pass) only the running pass is protected.
    if (pool.guard_pass == 0 || pool.guard_pass > pass) {
        return s.pass_stamp == pass;
    }
    return s.pass_stamp >= pool.guard_pass && s.pass_stamp <= pass;
}

void slab_pool_create(slab_pool & pool, uint64_t largest_slice, uint64_t budget, const budget_inputs & in) {
    slab_pool_free(pool);
    if (largest_slice == 0) {
        return;
    }
    const uint64_t slab_size = slab_size_for(largest_slice);
    // A budget below 64 KiB counts as not given and is replaced by the default.
    if (budget < 64 * 1024) {
        budget = POOL_DEFAULT_BUDGET;
    }
    slab_pool_create_sized(pool, slab_size, largest_slice, budget / slab_size, in);
}

void slab_pool_create_sized(slab_pool & pool, uint64_t slab_size, uint64_t largest_slice, uint64_t count,
                            const budget_inputs & in) {
    slab_pool_free(pool);
    if (count == 0 || slab_size == 0) {
        return;
    }
    pool.count         = (int32_t) std::min<uint64_t>(count, SLAB_COUNT_MAX);
    pool.slab_size     = slab_size;
    pool.largest_slice = largest_slice;
    pool.pool_bytes    = (uint64_t) pool.count * slab_size;
    pool.reserve = pool.in_use = pool.rr_cursor = pool.evict_cursor = pool.clock_hand = 0;
    pool.slabs.assign((size_t) pool.count, slab_record{});

    // A slab counts as in use only once it holds an expert: the figures and
    // the budget rule must not see empty slabs as resident.
    slab_pool_budget_update(pool, 0, in);
}

void slab_pool_free(slab_pool & pool) {
    // Slabs are dropped while the release callbacks are still attached, so held pages are given
    // back. The callbacks and the pass number survive the reset and serve the next pool.
    for (int32_t i = 0; i < pool.count; ++i) {
        slab_drop(pool, i);
    }
    const uint64_t pass  = pool.pass;
    auto release = std::move(pool.release_pages);
    auto release_memory = std::move(pool.release_memory);
    pool.slabs.clear();
    pool.pool_bytes = pool.largest_slice = pool.slab_size = 0;
    pool.count = pool.in_use = pool.active = pool.reserve = 0;
    pool.rr_cursor = pool.evict_cursor = pool.clock_hand = 0;
    pool.guard_pass = 0;
    pool.pass = pass;
    pool.release_pages = std::move(release);
    pool.release_memory = std::move(release_memory);
    expert_hash_reset(pool);
    std::fill(std::begin(pool.use_counts), std::end(pool.use_counts), 0u);
}

// Returns a slab that is allocated but no longer loaded, or -1 when nothing may be evicted for
// this score. The unused-slab path raises in_use; the eviction path reuses a slab already counted.
int32_t expert_slab_alloc(slab_pool & pool, uint64_t pass, uint32_t score) {
    if (pool.count <= 0 || pool.active <= 0) {
        return -1;
    }
    if (pool.in_use < pool.active) {
        for (int32_t k = 0; k < pool.count; ++k) {
            const int32_t i = pool.rr_cursor;
            pool.rr_cursor = (pool.rr_cursor + 1) % pool.count;
            slab_record & s = pool.slabs[(size_t) i];
            if (!s.allocated && !slab_pool_protected(pool, s, pass)) {
                slab_drop(pool, i);
                s.allocated = true;
                pool.in_use += 1;
                return i;
            }
        }
    }
    // The scan is limited to 32 steps per call and resumes where it stopped. A touched slab loses
    // its mark and is passed over once, so it goes only if it is not used again before the hand
    // returns.
    for (int32_t k = 0; k < 32; ++k) {
        const int32_t i = pool.clock_hand;
        pool.clock_hand = (pool.clock_hand + 1) % pool.count;
        slab_record & s = pool.slabs[(size_t) i];
        if (!s.allocated || slab_pool_protected(pool, s, pass)) {
            continue;
        }
        if (!s.loaded) {
            slab_drop(pool, i);
            return i;
        }
        if (s.touched) {
            s.touched = false;
            continue;
        }
        // Strictly lower, so experts of equal score do not keep displacing each other.
        if (s.score < score) {
            slab_drop(pool, i);
            return i;
        }
    }
    return -1;
}

// At least 48 slabs or the working set, whichever is larger, but no more than exist: a working set
// of 100 gives 100 in a pool of 500 and 40 in a pool of 40.
int32_t slab_pool_floor(const slab_pool & pool, const budget_inputs & in) {
    return std::min(pool.count, std::max(48, in.working_set));
}

void slab_pool_budget_update(slab_pool & pool, uint64_t pass, const budget_inputs & in) {
    if (pool.count <= 0 || pool.slab_size == 0) {
        return;
    }
    const sys_io & io = sys_io_get();

    int32_t paged_out = 0;
    const int32_t probes = in.probe_pages ? (int32_t) in.probe_pages->size() : 0;
    for (int32_t i = 0; i < probes; ++i) {
        const void * page = (*in.probe_pages)[(size_t) i];
        bool resident = true;
        // A failed query is not taken as paged out; only a confirmed absence counts.
        if (io.page_resident_fn(page, &resident) == 0 && !resident) {
            paged_out += 1;
            volatile const char touch = *(const volatile char *) page; // fault it back in
            (void) touch;
        }
    }
    // At least 4 pages, and a sixth of the probes when that is more: 48 probes need 8. The reserve
    // then grows by 64 slabs up to half the pool, and otherwise shrinks by 8 on every 32nd pass,
    // so it backs off quickly and recovers slowly.
    if (paged_out >= 4 && paged_out >= std::max(4, probes / 6)) {
        pool.reserve = std::min(pool.reserve + 64, pool.count / 2);
    } else if (pool.reserve > 0 && (pass == 0 || pass % 32 == 0)) {
        pool.reserve = std::max(pool.reserve - 8, 0);
    }

    // Used as it stands when available memory cannot be read or the slabs are very small.
    int64_t target = std::min(pool.count, 256);
    uint64_t avail = 0;
    const double slab_mib = (double) pool.slab_size / (1024.0 * 1024.0);
    if (io.mem_available_fn(&avail) == 0 && avail != 0 && slab_mib > 0.1) {
        // Slabs in use count as free memory because the pool already holds them. With 100 slabs of
        // 4 MiB in use, 4000 MiB available and a pool of 3000 MiB, this gives 3050, of which 85
        // percent is 2592.5 MiB or 648 slabs.
        const double free_mib = pool.in_use * slab_mib + (double) avail / (1024.0 * 1024.0) - 1350.0;
        const double cap = std::min((double) pool.pool_bytes / (1024.0 * 1024.0), 3072.0);
        target = (int64_t) (std::max(std::min(free_mib * 0.85, cap), 0.0) / slab_mib);
    }
    // The floor is applied last, so neither low memory nor the reserve can push the limit below
    // it.
    pool.active = (int32_t) std::max<int64_t>(std::min<int64_t>(target - pool.reserve, pool.count),
                                              slab_pool_floor(pool, in));

    // One round at most. Protected slabs are skipped, so in_use may stay above the limit until a
    // later update.
    for (int32_t k = 0; k < pool.count && pool.in_use > pool.active; ++k) {
        const int32_t i = pool.evict_cursor;
        pool.evict_cursor = (pool.evict_cursor + 1) % pool.count;
        slab_record & s = pool.slabs[(size_t) i];
        if (slab_pool_protected(pool, s, pass)) {
            continue;
        }
        slab_drop(pool, i);
        if (s.allocated) {
            s.allocated = false;
            pool.in_use -= 1;
            // Called only when a slab leaves the active set here; reuse in expert_slab_alloc
            // releases the expert's pages but not the slab's memory.
            if (pool.release_memory) {
                pool.release_memory(i);
            }
        }
    }
}

// Empties every slab, protected or not, but keeps the slab array and its size, then sets the limit
// afresh.
void slab_pool_clear(slab_pool & pool, const budget_inputs & in) {
    for (int32_t i = 0; i < pool.count; ++i) {
        slab_drop(pool, i);
        pool.slabs[(size_t) i].allocated = false;
    }
    pool.in_use = pool.rr_cursor = pool.evict_cursor = pool.reserve = pool.clock_hand = 0;
    expert_hash_reset(pool);
    std::fill(std::begin(pool.use_counts), std::end(pool.use_counts), 0u);
    slab_pool_budget_update(pool, 0, in);
}

// Halves counts and scores together so that old use fades: 5 becomes 2, then 1, then 0.
void slab_pool_decay(slab_pool & pool) {
    for (uint32_t & c : pool.use_counts) {
        c >>= 1;
    }
    for (slab_record & s : pool.slabs) {
        s.score >>= 1;
    }
}
