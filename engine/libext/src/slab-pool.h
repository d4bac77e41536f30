#pragma once

// Residency slots ("slabs") for experts, the hash that finds a loaded expert,
// the use counters that score experts, slot choice and the RAM budget.
//
// A slab either owns memory (slab-memory.h: it holds every expert tensor of
// one layer's expert) or none: the expert then lives at its own address
// inside the remapped tensor, the slab size still sets how many experts the
// budget admits, and `release_pages` gives an expert's pages back when its
// slab is evicted, cleared or retaken by the clock sweep. With memory of
// its own, `release_memory` gives a slab's memory back when the budget takes
// the slab away.

#include <cstdint>
#include <functional>
#include <vector>

constexpr int32_t  EXPERT_HASH_SLOTS = 16384;
constexpr int32_t  SLAB_COUNT_MAX    = 6144;
constexpr uint64_t SLAB_PAD          = 32 * 1024;
constexpr uint64_t SLAB_ROUND        = 16 * 1024;
constexpr uint64_t POOL_DEFAULT_BUDGET = 3ull << 30;

struct slab_record {
    bool     loaded       = false;
    bool     allocated    = false;
    uint64_t tensor_offset = 0;
    uint32_t expert_id    = 0;
    uint64_t slice        = 0;
    uint64_t misalignment = 0;
    uint32_t score        = 0;
    bool     touched      = false;
    uint64_t pass_stamp   = 0;
    bool     holds_pages  = false; // the expert's pages are counted as resident for this slab
    bool     prefetched   = false; // read ahead of its layer and not used since
};

struct slab_pool {
    uint64_t pool_bytes    = 0;
    uint64_t largest_slice = 0;
    uint64_t slab_size     = 0;
    int32_t  count         = 0;
    int32_t  in_use        = 0;
    int32_t  active        = 0;
    int32_t  reserve       = 0;
    int32_t  rr_cursor     = 0;
    int32_t  evict_cursor  = 0;
    int32_t  clock_hand    = 0;
    uint64_t pass          = 0; // never reset

    // Slabs stamped from this pass on are in use by products that have not
    // run yet; see slab_pool_protected.
    uint64_t guard_pass    = 0;

    std::vector<slab_record> slabs;
    int32_t  hash[EXPERT_HASH_SLOTS];
    uint32_t use_counts[EXPERT_HASH_SLOTS];

    std::function<void(slab_record &)> release_pages;
    std::function<void(int32_t slab)>  release_memory;

    slab_pool();
};

uint64_t expert_key_mix(uint64_t tensor_offset, uint32_t expert_id);
int32_t  expert_key_home(uint64_t tensor_offset, uint32_t expert_id);

int32_t  expert_hash_find(const slab_pool & pool, uint64_t tensor_offset, uint32_t expert_id, uint64_t slice);
bool     expert_hash_insert(slab_pool & pool, int32_t slab);
void     expert_hash_erase(slab_pool & pool, uint64_t tensor_offset, uint32_t expert_id, int32_t slab);
void     expert_hash_reset(slab_pool & pool);
uint32_t expert_use_bump(slab_pool & pool, uint64_t tensor_offset, uint32_t expert_id);

uint64_t slab_size_for(uint64_t largest_slice);

// What the budget update measures; the stream fills it from its pinned
// dense pages and the system's memory status.
struct budget_inputs {
    const std::vector<const void *> * probe_pages = nullptr;
    // Slabs one single-token step uses (every layer's selected experts; 0
    // while unknown). Layers are visited in the same order every step, so a
    // pool held below this many evicts each expert before its next use and
    // hits nothing: neither memory pressure nor the reserve takes the active
    // count below it (nor below 48, nor above the slab count).
    int32_t working_set = 0;
};

// The fewest slabs the budget update leaves active.
int32_t slab_pool_floor(const slab_pool & pool, const budget_inputs & in);

void    slab_pool_create(slab_pool & pool, uint64_t largest_slice, uint64_t budget, const budget_inputs & in);
// `count` slabs of `slab_size` bytes (capped at SLAB_COUNT_MAX), for slabs
// whose size is set by their memory.
void    slab_pool_create_sized(slab_pool & pool, uint64_t slab_size, uint64_t largest_slice, uint64_t count,
                               const budget_inputs & in);
void    slab_pool_free(slab_pool & pool);
int32_t expert_slab_alloc(slab_pool & pool, uint64_t pass, uint32_t score);
void    slab_pool_budget_update(slab_pool & pool, uint64_t pass, const budget_inputs & in);
void    slab_pool_clear(slab_pool & pool, const budget_inputs & in);
void    slab_pool_decay(slab_pool & pool);
bool    slab_pool_protected(const slab_pool & pool, const slab_record & s, uint64_t pass);
