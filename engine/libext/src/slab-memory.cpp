/*
 * Reserves one anonymous mapping per tensor role and divides it into equal slots, the pool's first
 * and the transient ones right behind. Creation keeps both the raw mapping and a huge-page-aligned
 * base: slots are addressed from the base, while unmapping needs the raw address and length.
 */
#include "slab-memory.h"

#include "direct-reader.h"
#include "sys-io.h"

#include <cstdio>
#include <cstring>
#include <sys/mman.h>

namespace {

constexpr uint64_t HUGE_PAGE = 2ull << 20;

uint64_t round_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// Bytes of the mapping at `start` the kernel holds on huge pages.
uint64_t huge_bytes_at(const void * start) {
    FILE * f = std::fopen("/proc/self/smaps", "re");
    if (!f) {
        return 0;
    }
    char line[512];
    bool inside = false;
    uint64_t kib = 0;
    while (std::fgets(line, sizeof(line), f)) {
        unsigned long long lo = 0, hi = 0;
        if (std::sscanf(line, "%llx-%llx ", &lo, &hi) == 2) { // a mapping's first line
            // Only a mapping that begins exactly at the address is counted, not one that merely
            // contains it.
            inside = (uintptr_t) start == (uintptr_t) lo;
            continue;
        }
        unsigned long long v = 0;
        if (inside && std::sscanf(line, "AnonHugePages: %llu kB", &v) == 1) {
            kib = v;
            break;
        }
    }
    std::fclose(f);
    return kib * 1024;
}

} // namespace

// The extra unit leaves room for the bytes before an unaligned slice. If the alignment were 4096,
// a slice of 10000 would get 12288 + 4096 = 16384, enough even when it starts 4095 bytes into a
// page.
uint64_t slab_memory_stride(uint64_t slice) { return slice == 0 ? 0 : round_up(slice, READ_ALIGN) + READ_ALIGN; }

bool slab_memory_create(slab_memory & m, const uint64_t (&stride)[SLAB_ROLES], int32_t pool_slots,
                        int32_t transient_slots, int poison) {
    slab_memory_free(m);
    if (pool_slots <= 0 || transient_slots < 0) {
        return false;
    }
    const sys_io & io = sys_io_get();
    const uint64_t slots = (uint64_t) pool_slots + (uint64_t) transient_slots;
    for (int r = 0; r < SLAB_ROLES; ++r) {
        if (stride[r] == 0) {
            continue;
        }
        if (stride[r] % READ_ALIGN != 0) {
            slab_memory_free(m);
            return false;
        }
        // Reserved with room to start on a huge-page boundary.
        const size_t len = (size_t) (slots * stride[r] + HUGE_PAGE);
        void * raw = io.mmap_fn(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (raw == MAP_FAILED) {
            slab_memory_free(m);
            return false;
        }
        // Recorded at once, so that a failure in a later role can unmap this one through
        // slab_memory_free.
        m.mapped[r] = raw;
        m.mapped_len[r] = len;
        m.base[r] = (uint8_t *) round_up((uintptr_t) raw, HUGE_PAGE);
        m.stride[r] = stride[r];
        const uint64_t pool_len = (uint64_t) pool_slots * stride[r];
        // Only a hint, so its result does not decide success. It covers the transient slots too,
        // while the poison below fills only the pool's.
        io.madvise_fn(m.base[r], (size_t) (slots * stride[r]), MADV_HUGEPAGE);
        if (poison >= 0) {
            std::memset(m.base[r], poison, (size_t) pool_len);
        }
    }
    m.pool_slots = pool_slots;
    m.transient_slots = transient_slots;
    // Filling with poison touches every pool page, so those slots start out as committed.
    m.committed.assign((size_t) pool_slots, poison >= 0 ? 1 : 0);
    return true;
}

void slab_memory_free(slab_memory & m) {
    for (int r = 0; r < SLAB_ROLES; ++r) {
        if (m.mapped[r]) {
            ::munmap(m.mapped[r], m.mapped_len[r]);
        }
    }
    m = slab_memory{};
}

// A slot number must lie below slab_memory_slots; the address is computed without a check. An
// unused role gives null.
uint8_t * slab_memory_slot(const slab_memory & m, int role, int32_t slot) {
    return m.stride[role] ? m.base[role] + (uint64_t) slot * m.stride[role] : nullptr;
}

int32_t slab_memory_slots(const slab_memory & m) { return m.pool_slots + m.transient_slots; }

bool slab_memory_on_huge_pages(const slab_memory & m) {
    for (int r = 0; r < SLAB_ROLES; ++r) {
        if (m.stride[r] && huge_bytes_at(m.base[r]) > 0) {
            return true;
        }
    }
    return false;
}

void slab_memory_slot_ranges(const slab_memory & m, int32_t slot, std::vector<iovec> & out) {
    for (int r = 0; r < SLAB_ROLES; ++r) {
        if (m.stride[r]) {
            out.push_back({ slab_memory_slot(m, r, slot), (size_t) m.stride[r] });
        }
    }
}
