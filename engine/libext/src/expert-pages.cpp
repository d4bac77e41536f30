#include "expert-pages.h"

#include "direct-reader.h"
#include "sys-io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <sys/uio.h>
#include <vector>

namespace {

constexpr uint64_t PAGE = READ_ALIGN;

uint64_t round_up(uint64_t v) { return (v + PAGE - 1) / PAGE * PAGE; }
uint64_t round_down(uint64_t v) { return v / PAGE * PAGE; }

// The expert's pages clipped to the remapped range, as page indexes.
bool expert_page_range(const expert_tensor_pages & t, uint32_t expert_id, uint64_t & first, uint64_t & last) {
    const uint64_t pos = t.tensor_offset + t.slice * expert_id;
    const uint64_t lo  = std::max(round_down(pos), t.page_lo);
    const uint64_t hi  = std::min(round_up(pos + t.slice), t.page_hi);
    if (lo >= hi) {
        return false;
    }
    first = (lo - t.page_lo) / PAGE;
    last  = (hi - t.page_lo) / PAGE; // exclusive
    return true;
}

bool g_recycle = false;

// A run of pages [first, last) of one tensor.
struct page_run {
    expert_tensor_pages * t;
    uint64_t first, last;
};

// Runs of pages that reached count 0 while drops were deferred.
struct deferred_drop {
    expert_tensor_pages * t;
    uint64_t first, last;
    int poison;
};
bool g_defer = false;
std::vector<deferred_drop> g_deferred;

bool g_move = false;
bool g_move_stopped = false;   // mappings neared the limit
uint64_t g_move_allowance = 0; // moves left before the mappings are counted again
std::vector<page_run> g_receivers; // claimed pages with nothing behind them

uint8_t * page_addr(const expert_tensor_pages & t, uint64_t page) { return t.view_base + t.page_lo + page * PAGE; }

void mark_backed(expert_tensor_pages & t, uint64_t first, uint64_t last, uint8_t v) {
    std::fill(t.backed.begin() + (ptrdiff_t) first, t.backed.begin() + (ptrdiff_t) last, v);
}

// Recycling keeps the pages committed until the kernel wants them; where
// MADV_FREE is refused they go back at once.
void give_back(void * addr, size_t len) {
    if (!g_recycle || sys_io_get().madvise_fn(addr, len, MADV_FREE) != 0) {
        sys_io_get().madvise_fn(addr, len, MADV_DONTNEED);
    }
}

void drop_now(expert_tensor_pages & t, uint64_t first, uint64_t last, int poison) {
    uint8_t * addr = page_addr(t, first);
    const size_t len = (size_t) ((last - first) * PAGE);
    if (poison >= 0) {
        std::memset(addr, poison, len);
    } else {
        give_back(addr, len);
        mark_backed(t, first, last, 0);
    }
}

// Every range in one call where the kernel allows it: each madvise flushes
// the TLB of every CPU running one of the process's threads, and in a
// virtual machine each such flush is costly.
void drop_all(const std::vector<iovec> & ranges) {
    if (ranges.empty()) {
        return;
    }
    if (sys_io_get().madvise_ranges_fn(ranges.data(), ranges.size(), g_recycle ? MADV_FREE : MADV_DONTNEED) == 0) {
        return;
    }
    // Advising a range twice is harmless, so a partial batch is simply redone.
    for (const iovec & r : ranges) {
        give_back(r.iov_base, r.iov_len);
    }
}

void drop_pages(expert_tensor_pages & t, uint64_t first, uint64_t last, int poison) {
    if (g_defer) {
        g_deferred.push_back({ &t, first, last, poison });
    } else {
        drop_now(t, first, last, poison);
    }
}

// Neighbouring deferred runs of one tensor join, so evicted neighbours cost
// one call.
void merge_deferred() {
    std::sort(g_deferred.begin(), g_deferred.end(), [](const deferred_drop & a, const deferred_drop & b) {
        return a.t != b.t ? a.t < b.t : a.first < b.first;
    });
    size_t out = 0;
    for (const deferred_drop & d : g_deferred) {
        if (out > 0) {
            deferred_drop & prev = g_deferred[out - 1];
            if (prev.t == d.t && prev.poison == d.poison && d.first <= prev.last) {
                prev.last = std::max(prev.last, d.last);
                continue;
            }
        }
        g_deferred[out++] = d;
    }
    g_deferred.resize(out);
}

// The deferred pages still free and with memory behind them: a page
// claimed again since holds (or is being read into for) its new expert, and
// a page moved under a claim holds nothing.
std::vector<deferred_drop> free_backed_runs() {
    merge_deferred();
    std::vector<deferred_drop> runs;
    for (const deferred_drop & d : g_deferred) {
        const expert_tensor_pages & t = *d.t;
        if (!t.remapped) {
            continue;
        }
        uint64_t p = d.first;
        while (p < d.last) {
            while (p < d.last && !(t.refs[p] == 0 && t.backed[p])) {
                ++p;
            }
            const uint64_t start = p;
            while (p < d.last && t.refs[p] == 0 && t.backed[p]) {
                ++p;
            }
            if (p > start) {
                runs.push_back({ d.t, start, p, d.poison });
            }
        }
    }
    return runs;
}

// Whether one more move may split mappings: the process's mappings are
// counted now and then, and moving stops for good at half the limit.
bool move_allowed() {
    if (g_move_allowance > 0) {
        return true;
    }
    uint64_t count = 0, limit = 0;
    if (sys_io_get().map_count_fn(&count, &limit) != 0 || count * 2 >= limit) {
        g_move_stopped = true;
        return false;
    }
    // A move leaves at most three mappings where there was one.
    g_move_allowance = (limit / 2 - count) / 3;
    if (g_move_allowance == 0) {
        g_move_stopped = true;
    }
    return g_move_allowance > 0;
}

// Moves up to n pages, front first; returns how many moved. A range the
// kernel cannot move in one call (it spans two mappings, on kernels that
// move one mapping at a time) is halved; any other refusal ends moving for
// the pass (*stop), and a kernel that does not know the call ends it for good.
uint64_t move_front(uint8_t * from, uint8_t * to, uint64_t n, page_move_tally & tally, bool * stop) {
    if (!move_allowed()) {
        *stop = true;
        return 0;
    }
    tally.calls += 1;
    const int rc = sys_io_get().move_pages_fn(from, to, (size_t) (n * PAGE));
    if (rc == 0) {
        g_move_allowance -= 1;
        return n;
    }
    if (rc == -EINVAL) {
        g_move_stopped = true; // a kernel without MREMAP_DONTUNMAP: never again
    }
    if (rc != -EFAULT || n == 1) {
        *stop = true;
        return 0;
    }
    const uint64_t half = n / 2;
    const uint64_t moved = move_front(from, to, half, tally, stop);
    if (moved < half || *stop) {
        return moved;
    }
    return half + move_front(from + half * PAGE, to + half * PAGE, n - half, tally, stop);
}

void note_receiver(expert_tensor_pages & t, uint64_t first, uint64_t last) {
    if (!g_receivers.empty() && g_receivers.back().t == &t && g_receivers.back().last == first) {
        g_receivers.back().last = last;
    } else {
        g_receivers.push_back({ &t, first, last });
    }
}

} // namespace

void expert_pages_set_recycle(bool recycle) { g_recycle = recycle; }

void expert_pages_set_moving(bool on) {
    g_move = on;
    g_move_stopped = false;
    g_move_allowance = 0;
}

void expert_pages_defer_drops(bool defer) { g_defer = defer; }

void expert_pages_move_spares(page_move_tally & tally) {
    if (!g_move || g_move_stopped || g_receivers.empty() || g_deferred.empty()) {
        g_receivers.clear();
        return;
    }
    std::vector<deferred_drop> spares = free_backed_runs();
    // Poisoned pages are never empty, so they are not moved either.
    std::erase_if(spares, [](const deferred_drop & d) { return d.poison >= 0; });
    size_t s = 0;
    bool stop = false;
    for (const page_run & r : g_receivers) {
        uint64_t p = r.first;
        while (!stop && p < r.last && s < spares.size()) {
            deferred_drop & from = spares[s];
            const uint64_t n = std::min(r.last - p, from.last - from.first);
            const uint64_t moved = move_front(page_addr(*from.t, from.first), page_addr(*r.t, p), n, tally, &stop);
            // The old pages are empty now and need no drop.
            mark_backed(*from.t, from.first, from.first + moved, 0);
            from.first += moved;
            p += moved;
            tally.bytes += moved * PAGE;
            if (from.first == from.last) {
                ++s;
            }
        }
        if (stop || s == spares.size()) {
            break;
        }
    }
    g_receivers.clear();
}

void expert_pages_take_drops(std::vector<iovec> & ranges) {
    g_defer = false;
    g_receivers.clear();
    ranges.clear();
    if (g_deferred.empty()) {
        return;
    }
    for (const deferred_drop & d : free_backed_runs()) {
        if (d.poison >= 0) {
            drop_now(*d.t, d.first, d.last, d.poison);
        } else {
            ranges.push_back({ page_addr(*d.t, d.first), (size_t) ((d.last - d.first) * PAGE) });
            mark_backed(*d.t, d.first, d.last, 0);
        }
    }
    g_deferred.clear();
}

void expert_pages_drop_ranges(const std::vector<iovec> & ranges) { drop_all(ranges); }

void expert_pages_commit_ranges(const std::vector<iovec> & ranges) {
#ifdef MADV_POPULATE_WRITE
    for (const iovec & r : ranges) {
        if (sys_io_get().madvise_fn(r.iov_base, r.iov_len, MADV_POPULATE_WRITE) != 0) {
            return; // a kernel without it: the reads fault the pages in
        }
    }
#else
    (void) ranges;
#endif
}

void expert_pages_flush_drops() {
    static thread_local std::vector<iovec> ranges;
    expert_pages_take_drops(ranges);
    drop_all(ranges);
}

void expert_pages_init(expert_tensor_pages & t, uint8_t * view_base, uint64_t offset, uint64_t size, uint64_t slice) {
    t.tensor_offset = offset;
    t.tensor_size   = size;
    t.slice         = slice;
    t.view_base     = view_base;
    t.page_lo       = round_up(offset);
    t.page_hi       = std::max(t.page_lo, round_down(offset + size));
    t.remapped      = false;
    t.refs.assign((size_t) ((t.page_hi - t.page_lo) / PAGE), 0);
    t.backed.assign(t.refs.size(), 0);
}

bool expert_pages_remap(expert_tensor_pages & t, int poison) {
    if (t.page_hi <= t.page_lo) {
        return false;
    }
    void * addr = t.view_base + t.page_lo;
    const size_t len = (size_t) (t.page_hi - t.page_lo);
    void * p = mmap(addr, len, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        return false;
    }
    // Huge pages would make eviction coarser than one expert.
    madvise(addr, len, MADV_NOHUGEPAGE);
    if (poison >= 0) {
        std::memset(addr, poison, len);
    }
    std::fill(t.refs.begin(), t.refs.end(), 0);
    std::fill(t.backed.begin(), t.backed.end(), poison >= 0 ? 1 : 0);
    t.remapped = true;
    return true;
}

bool expert_pages_restore(expert_tensor_pages & t, int fd) {
    if (!t.remapped) {
        return true;
    }
    uint8_t * addr = t.view_base + t.page_lo;
    const size_t len = (size_t) (t.page_hi - t.page_lo);
    const sys_io & io = sys_io_get();
    if (io.mmap_fn(addr, len, PROT_READ, MAP_FIXED | MAP_SHARED, fd, (off_t) t.page_lo) == MAP_FAILED) {
        // The anonymous pages are still in place: fill them with the file's
        // bytes instead, so that the model never computes on empty pages.
        size_t done = 0;
        while (done < len) {
            const ssize_t got = io.pread_fn(fd, addr + done, len - done, (off_t) (t.page_lo + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false; // stays remapped: a later restore may still succeed
            }
            done += (size_t) got;
        }
    }
    t.remapped = false;
    std::fill(t.refs.begin(), t.refs.end(), 0);
    std::fill(t.backed.begin(), t.backed.end(), 0);
    return true;
}

page_span expert_pages_claim(expert_tensor_pages & t, uint32_t expert_id) {
    uint64_t first = 0, last = 0;
    if (!t.remapped || !expert_page_range(t, expert_id, first, last)) {
        return {};
    }
    // Only the expert's boundary pages can be held by a neighbour.
    uint64_t read_first = first, read_last = last;
    while (read_first < read_last && t.refs[read_first] > 0) {
        ++read_first;
    }
    while (read_last > read_first && t.refs[read_last - 1] > 0) {
        --read_last;
    }
    for (uint64_t p = first; p < last; ++p) {
        t.refs[p] += 1;
    }
    if (read_first >= read_last) {
        return {};
    }
    const bool note = g_defer && g_move && !g_move_stopped;
    for (uint64_t p = read_first; p < read_last; ++p) {
        if (!t.backed[p]) {
            if (note) {
                note_receiver(t, p, p + 1);
            }
            t.backed[p] = 1;
        }
    }
    return { t.page_lo + read_first * PAGE, (read_last - read_first) * PAGE };
}

void expert_pages_release(expert_tensor_pages & t, uint32_t expert_id, int poison) {
    uint64_t first = 0, last = 0;
    if (!t.remapped || !expert_page_range(t, expert_id, first, last)) {
        return;
    }
    uint64_t run = last; // start of a run of pages that reached 0
    for (uint64_t p = first; p < last; ++p) {
        if (t.refs[p] > 0) {
            t.refs[p] -= 1;
        }
        if (t.refs[p] == 0) {
            if (run == last) {
                run = p;
            }
        } else if (run != last) {
            drop_pages(t, run, p, poison);
            run = last;
        }
    }
    if (run != last) {
        drop_pages(t, run, last, poison);
    }
}

uint64_t expert_pages_resident_bytes(const expert_tensor_pages & t) {
    uint64_t n = 0;
    for (uint16_t r : t.refs) {
        n += r > 0;
    }
    return n * PAGE;
}
