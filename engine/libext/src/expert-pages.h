#pragma once

// The whole pages of a streamed expert tensor, replaced by anonymous memory
// at the same addresses, so that a direct read of file page P lands where the
// stock product expects the bytes of P. The partial first and last page of a
// tensor are shared with its neighbours and stay file-backed.
//
// Experts rarely start on a page boundary, so one page can hold the tail of
// one expert and the head of the next. Each page counts the experts that
// need it resident; a page goes back to the kernel only at count 0, so
// evicting one expert never zeroes a resident neighbour.

#include <cstdint>
#include <sys/uio.h>
#include <vector>

struct expert_tensor_pages {
    uint64_t tensor_offset = 0; // file offset of the tensor's first byte
    uint64_t tensor_size   = 0;
    uint64_t slice         = 0; // bytes per expert
    uint8_t * view_base    = nullptr; // address of file offset 0
    uint64_t page_lo       = 0; // file offset of the first whole page (remapped)
    uint64_t page_hi       = 0; // file offset past the last whole page
    bool     remapped      = false;
    std::vector<uint16_t> refs; // one per page in [page_lo, page_hi)
    // Per page: memory of ours is (or is about to be) behind it: read or
    // being read into, moved in, poisoned, or evicted but not yet dropped.
    std::vector<uint8_t> backed;
};

// A span of whole pages to read for one expert; len 0 when all are resident.
struct page_span {
    uint64_t file_offset = 0;
    uint64_t len         = 0;
};

void      expert_pages_init(expert_tensor_pages & t, uint8_t * view_base, uint64_t offset, uint64_t size, uint64_t slice);

// MAP_FIXED anonymous memory over the whole pages; optional poison fill
// (negative: none) so tests can prove that unread experts are never used.
bool      expert_pages_remap(expert_tensor_pages & t, int poison);
// Puts the file mapping back (read-only, shared, like the loader's).
bool      expert_pages_restore(expert_tensor_pages & t, int fd);

// Counts the expert's pages as needed; returns the pages that must be read
// (those no other expert holds resident).
page_span expert_pages_claim(expert_tensor_pages & t, uint32_t expert_id);
// Uncounts them; pages that reach 0 are dropped (or re-poisoned).
void      expert_pages_release(expert_tensor_pages & t, uint32_t expert_id, int poison);

uint64_t  expert_pages_resident_bytes(const expert_tensor_pages & t);

// Dropped pages stay committed until the kernel needs the memory
// (MADV_FREE): the next expert read into them then lands in pages already
// mapped and charged instead of faulting, zeroing and charging fresh ones.
// Their contents are undefined until read again, which nothing relies on.
// Off: pages go back at once (MADV_DONTNEED) and read back as zero.
void      expert_pages_set_recycle(bool recycle);

// While deferred, pages that reach count 0 are only noted; the flush then
// drops those that no expert claimed again meanwhile. A pass defers its
// evictions so that its reads are submitted first and the drops (each a
// system call with a TLB flush) run while the disk works.
void      expert_pages_defer_drops(bool defer);
void      expert_pages_flush_drops();
// The flush in two halves, so another thread can make the calls: ends the
// deferral and hands over the ranges to drop (their pages already count as
// having nothing behind them), then drops them. Until the drop has run, no
// read may land in those pages.
void      expert_pages_take_drops(std::vector<iovec> & ranges);
void      expert_pages_drop_ranges(const std::vector<iovec> & ranges);
// Commits the pages of the ranges (MADV_POPULATE_WRITE) where the kernel
// can; pages already there are left as they are.
void      expert_pages_commit_ranges(const std::vector<iovec> & ranges);

// Moving evicted pages into claimed ones. While drops are deferred, the
// pages a claim must read and that have no memory behind them are noted;
// before the pass's reads go to the disk, the pages its evictions freed are
// moved under them (mremap, page tables only), so each read lands in memory
// that is already mapped, charged and warm instead of faulting, zeroing and
// charging fresh pages, and the moved pages need no drop. Claimed pages left
// over fault as before; freed pages left over are dropped by the flush.
// Off: nothing is moved. Moving stops for good (until the next open) when
// the process's mappings near the kernel's limit, since each move may split
// one mapping into three.
void      expert_pages_set_moving(bool on);
struct    page_move_tally {
    uint64_t bytes = 0;  // moved under claimed pages
    uint64_t calls = 0;  // move calls made, failed ones included
};
void      expert_pages_move_spares(page_move_tally & tally);
