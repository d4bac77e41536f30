#pragma once

// Memory of its own for the slab pool: each slab holds all expert tensors of
// one (layer, expert) in slots of one region per tensor role (gate, up,
// down; or fused gate-up, down), slot s of a region at base + s * stride.
// A weight view with that stride then addresses every slot of a region (see
// product-sources.h).
//
// The pool's slots are committed by the first read into them, on huge pages
// where the kernel gives them, and stay while the pool lives: evicting an
// expert is bookkeeping, and direct reads into committed huge pages run at
// several times the rate of reads into fresh 4 KiB pages (each of which is
// also faulted, zeroed and charged, and unmapped again on eviction). Behind
// them come the transient slots: experts of one layer that find no slab,
// committed when read into. As many as one token's layer selects stay
// committed from layer to layer (at most that many slabs beyond the budget,
// which each layer's peak held anyway): a step takes them in every layer,
// and faulting fresh pages for each read, dropping them again and waiting
// for the drop before the next layer's reads cost more than the reads.
// Those a batch takes beyond go back once their layer has run. All are on
// huge pages where the kernel gives them, as the pool's slots.

#include <cstdint>
#include <sys/uio.h>
#include <vector>

constexpr int SLAB_ROLES = 3;

struct slab_memory {
    uint8_t * base[SLAB_ROLES]   = {};
    uint64_t  stride[SLAB_ROLES] = {}; // 0: the role is not used
    void *    mapped[SLAB_ROLES] = {};
    size_t    mapped_len[SLAB_ROLES] = {};
    int32_t   pool_slots      = 0;
    int32_t   transient_slots = 0;
    int32_t   transients_kept = 0; // transient slots from the first on still committed
    std::vector<uint8_t> committed; // per pool slot: committed ahead of its reads, or read into
};

// The stride that holds a slice read from any page offset: whole pages from
// the one holding its first byte.
uint64_t  slab_memory_stride(uint64_t slice);

// Maps every role with a non-zero stride; with poison >= 0 the pool's slots
// are filled with it (tests). False when the memory cannot be had (nothing
// stays mapped).
bool      slab_memory_create(slab_memory & m, const uint64_t (&stride)[SLAB_ROLES], int32_t pool_slots,
                             int32_t transient_slots, int poison);
void      slab_memory_free(slab_memory & m);
uint8_t * slab_memory_slot(const slab_memory & m, int role, int32_t slot);
int32_t   slab_memory_slots(const slab_memory & m); // pool and transient
// True once the kernel holds some of the pool's slots on huge pages.
bool      slab_memory_on_huge_pages(const slab_memory & m);
// The slot's pages in every role, for one drop call.
void      slab_memory_slot_ranges(const slab_memory & m, int32_t slot, std::vector<iovec> & out);
