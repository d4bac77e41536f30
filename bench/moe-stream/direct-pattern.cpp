/*
 * Measures how fast a file can be read past the page cache, in several request patterns, and how
 * much of it the page cache holds. The rate functions open the file with O_DIRECT, map their own
 * buffer and time only the reading. Three of them hand read_requests a callback that picks each
 * request's offset, length and destination; the burst one drives its own ring, since it has to see
 * a whole burst arrive before the next. O_DIRECT needs aligned offsets, lengths and buffers, hence
 * the rounding to PAGE. A measurement that can't be set up returns 0.
 */
#include "direct-pattern.h"

#include <liburing.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double MiB = 1024.0 * 1024.0;
constexpr uint64_t PAGE = 4096;

// Each call adds a fixed step to the state and mixes the sum, with unsigned wrap-around intended.
// The sequence depends on the seed alone, so equal seeds repeat the same offsets.
struct splitmix {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Reads `bytes` in the requests `next(offset, length, destination)` gives,
// `depth` in flight with io_uring (one at a time where the kernel refuses
// it). A failed read ends the reading; what is in flight is waited for.
// Returns the bytes that arrived.
template <typename Next>
uint64_t read_requests(int fd, uint64_t bytes, int depth, Next next) {
    // `issued` limits what is asked for and `done` counts what arrived. Requests are not cut to
    // fit `bytes`: 2.5 MiB in requests of 1 MiB issues three, and the result is 3 MiB.
    uint64_t issued = 0, done = 0;
    bool failed = false;
    io_uring ring;
    if (io_uring_queue_init((unsigned) std::max(depth, 1), &ring, 0) == 0) {
        int in_flight = 0;
        // After a failure nothing new is issued, but the loop goes on while reads are in flight:
        // the kernel still writes into the buffer, which the callers unmap once this returns.
        while ((done < bytes && !failed) || in_flight > 0) {
            while (!failed && in_flight < depth && issued < bytes) {
                io_uring_sqe * sqe = io_uring_get_sqe(&ring);
                // The submission queue is full: what has been prepared is submitted first, and the
                // next turn goes on filling.
                if (!sqe) {
                    break;
                }
                uint64_t off, len;
                uint8_t * dst;
                next(off, len, dst);
                io_uring_prep_read(sqe, fd, dst, (unsigned) len, off);
                issued += len;
                ++in_flight;
            }
            io_uring_submit(&ring);
            io_uring_cqe * cqe = nullptr;
            if (io_uring_wait_cqe(&ring, &cqe) != 0) {
                break;
            }
            // Takes every completion already there without blocking, so the next turn refills
            // several places with one submit. A result of 0 (end of file) or below (an error)
            // counts as failed. The entry is read before io_uring_cqe_seen, which hands its place
            // back to the kernel.
            do {
                failed = failed || cqe->res <= 0;
                done += cqe->res > 0 ? (uint64_t) cqe->res : 0;
                io_uring_cqe_seen(&ring, cqe);
                --in_flight;
            } while (io_uring_peek_cqe(&ring, &cqe) == 0);
        }
        io_uring_queue_exit(&ring);
        return done;
    }
    while (done < bytes) {
        uint64_t off, len;
        uint8_t * dst;
        next(off, len, dst);
        const ssize_t got = ::pread(fd, dst, len, (off_t) off);
        if (got <= 0) {
            break;
        }
        done += (uint64_t) got;
    }
    return done;
}

} // namespace

double direct_sequential_mib_s(const std::string & path, uint64_t start, uint64_t bytes, int depth) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT);
    if (fd < 0) {
        return 0;
    }
    constexpr uint64_t chunk = 1u << 20;
    start = start / PAGE * PAGE;
    // Into committed memory on huge pages: a request then lands in a few
    // physically contiguous pieces instead of 256 pages, which measured up
    // to 4x faster here; the stream's slabs are that memory too.
    const uint64_t n = (uint64_t) std::max(depth, 1);
    constexpr uint64_t huge_page = 2ull << 20;
    // mmap aligns to pages only, so 2 MiB are added and the buffer starts at the next 2 MiB
    // boundary: a mapping at 3 MiB gives a buffer at 4 MiB. munmap needs `raw` and the full
    // length, not `buf`.
    const uint64_t mapped = chunk * n + huge_page;
    auto * raw = (uint8_t *) mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        ::close(fd);
        return 0;
    }
    auto * buf = (uint8_t *) (((uintptr_t) raw + huge_page - 1) & ~(uintptr_t) (huge_page - 1));
    madvise(buf, chunk * n, MADV_HUGEPAGE);
    // Touching the memory after madvise lets the faults take huge pages, and doing it before t0
    // keeps them out of the time.
    std::memset(buf, 0, (size_t) (chunk * n));
    uint64_t placed = 0, slot = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const uint64_t done = read_requests(fd, bytes, depth, [&](uint64_t & off, uint64_t & len, uint8_t *& dst) {
        off = start + placed;
        len = chunk;
        // The buffer is a ring of n chunks: with a depth of 4, request 4 lands in chunk 0 again.
        // Only the byte counts matter; the data is never looked at.
        dst = buf + (slot++ % n) * chunk;
        placed += chunk;
    });
    const double dt = seconds_since(t0);
    munmap(raw, mapped);
    ::close(fd);
    return dt > 0 ? (double) done / MiB / dt : 0;
}

uint64_t resident_file_bytes(const std::string & path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return 0;
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // The mapping is never read, as that would itself bring pages into the cache; mincore only
    // asks about them. It outlives the close of fd. An empty file can't be mapped and gives 0.
    void * map = size > 0 ? mmap(nullptr, (size_t) size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (map == MAP_FAILED) {
        return 0;
    }
    // One entry for each page, a partial last one included: 10000 bytes need 3. The result counts
    // whole pages and can so exceed the file's size.
    std::vector<unsigned char> pages(((uint64_t) size + PAGE - 1) / PAGE);
    uint64_t resident = 0;
    if (mincore(map, (size_t) size, pages.data()) == 0) {
        for (unsigned char p : pages) {
            resident += (p & 1) ? PAGE : 0;
        }
    }
    munmap(map, (size_t) size);
    return resident;
}

double direct_pattern_mib_s(const std::string & path, uint64_t lo, uint64_t hi, uint64_t bytes, int depth,
                            read_memory memory, uint64_t seed) {
    lo = (lo + PAGE - 1) / PAGE * PAGE;
    const uint64_t max_read = 272 * 1024, min_read = 128 * 1024;
    if (hi < lo + max_read) {
        return 0;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT);
    if (fd < 0) {
        return 0;
    }
    // Fresh: one region as large as everything read, each read into new
    // pages. Committed: a region touched once and reused in a circle.
    const bool fresh_pages = memory == read_memory::fresh;
    constexpr uint64_t huge_page = 2ull << 20;
    // With full reads, the last request starts below `bytes` and is at most max_read long, so the
    // fresh region never wraps and no page is used twice.
    const uint64_t region = fresh_pages ? bytes + max_read : 64ull << 20;
    const uint64_t mapped = region + huge_page;
    auto * raw = (uint8_t *) mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        ::close(fd);
        return 0;
    }
    auto * mem = (uint8_t *) (((uintptr_t) raw + huge_page - 1) & ~(uintptr_t) (huge_page - 1));
    // Set explicitly for either case, so that the system's default for huge pages does not decide
    // what is measured.
    madvise(mem, region, memory == read_memory::huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    // One write commits a page; a read could leave it on the shared zero page. Fresh memory is
    // left untouched, so its page faults fall into the timed reads, which is what that mode
    // measures.
    if (!fresh_pages) {
        for (uint64_t p = 0; p < region; p += PAGE) {
            mem[p] = 1;
        }
    }
    splitmix rng{ seed };
    uint64_t placed = 0;
    auto next_read = [&](uint64_t & off, uint64_t & len, uint8_t *& dst) {
        // Lengths run from 32 to 68 pages: a remainder of 10000 gives 141072, rounded down to 34
        // pages or 139264 bytes.
        len = (min_read + rng.next() % (max_read - min_read + 1)) / PAGE * PAGE;
        off = lo + (rng.next() % ((hi - lo - len) / PAGE)) * PAGE;
        // A read that would cross the region's end starts at its beginning instead, so its
        // destination stays contiguous.
        if (placed + len > region) {
            placed = 0;
        }
        dst = mem + placed;
        placed += len;
    };
    const auto t0 = std::chrono::steady_clock::now();
    const uint64_t done = read_requests(fd, bytes, depth, next_read);
    const double dt = seconds_since(t0);
    munmap(raw, mapped);
    ::close(fd);
    return dt > 0 ? (double) done / MiB / dt : 0;
}

double direct_bursts_mib_s(const std::string & path, uint64_t lo, uint64_t hi, int requests, uint64_t request_bytes,
                           int bursts) {
    lo = (lo + PAGE - 1) / PAGE * PAGE;
    // Rounds down to whole pages but never to none: 10000 becomes 8192 and 100 becomes 4096.
    request_bytes = std::max<uint64_t>(request_bytes / PAGE * PAGE, PAGE);
    if (requests < 1 || hi < lo + request_bytes) {
        return 0;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT);
    if (fd < 0) {
        return 0;
    }
    constexpr uint64_t huge_page = 2ull << 20;
    // Holds at least one whole burst, so no two reads of the same burst share memory even when the
    // position wraps in the middle.
    const uint64_t region = std::max<uint64_t>(64ull << 20, (uint64_t) requests * request_bytes);
    auto * raw = (uint8_t *) mmap(nullptr, region + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    io_uring ring;
    // The ring has an entry for each request of a burst, so a burst goes out with one submit.
    // There is no fallback to blocking reads here: a kernel that refuses io_uring gives 0.
    if (raw == MAP_FAILED || io_uring_queue_init((unsigned) std::max(requests, 1), &ring, 0) != 0) {
        if (raw != MAP_FAILED) {
            munmap(raw, region + huge_page);
        }
        ::close(fd);
        return 0;
    }
    auto * mem = (uint8_t *) (((uintptr_t) raw + huge_page - 1) & ~(uintptr_t) (huge_page - 1));
    madvise(mem, region, MADV_HUGEPAGE);
    for (uint64_t p = 0; p < region; p += PAGE) {
        mem[p] = 1;
    }
    splitmix rng{ 0xb5 };
    uint64_t done = 0, placed = 0;
    double seconds = 0;
    for (int b = 0; b < bursts; ++b) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < requests; ++i) {
            io_uring_sqe * sqe = io_uring_get_sqe(&ring);
            const uint64_t off = lo + (rng.next() % ((hi - lo - request_bytes) / PAGE)) * PAGE;
            if (placed + request_bytes > region) {
                placed = 0;
            }
            io_uring_prep_read(sqe, fd, mem + placed, (unsigned) request_bytes, off);
            placed += request_bytes;
        }
        io_uring_submit(&ring);
        // Collects as many completions as were submitted, so the next burst starts with nothing in
        // flight. A failed read adds no bytes, but its time counts.
        for (int i = 0; i < requests; ++i) {
            io_uring_cqe * cqe = nullptr;
            if (io_uring_wait_cqe(&ring, &cqe) != 0) {
                break;
            }
            done += cqe->res > 0 ? (uint64_t) cqe->res : 0;
            io_uring_cqe_seen(&ring, cqe);
        }
        seconds += seconds_since(t0);
    }
    io_uring_queue_exit(&ring);
    munmap(raw, region + huge_page);
    ::close(fd);
    return seconds > 0 ? (double) done / MiB / seconds : 0;
}

double direct_fio_like_mib_s(const std::string & path, uint64_t lo, uint64_t hi, uint64_t bytes,
                             uint64_t request_bytes, bool random, int depth, uint64_t seed) {
    lo = (lo + PAGE - 1) / PAGE * PAGE;
    request_bytes = std::max<uint64_t>(request_bytes / PAGE * PAGE, PAGE);
    if (hi < lo + request_bytes) {
        return 0;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT);
    if (fd < 0) {
        return 0;
    }
    const uint64_t n = (uint64_t) std::max(depth, 1);
    const uint64_t region = request_bytes * n;
    auto * mem = (uint8_t *) mmap(nullptr, region, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
        ::close(fd);
        return 0;
    }
    madvise(mem, region, MADV_NOHUGEPAGE);
    std::memset(mem, 0, (size_t) region);
    splitmix rng{ seed };
    uint64_t slot = 0, placed = 0;
    // Start positions in pages. It is 0 when the range is less than a page longer than one
    // request; the floor of 1 below then makes every random read start at lo.
    const uint64_t span = (hi - lo - request_bytes) / PAGE;
    auto next_read = [&](uint64_t & off, uint64_t & len, uint8_t *& dst) {
        len = request_bytes;
        // In file order the position wraps before the end: requests of 1 MiB over a range of 5 MiB
        // start at 0, 1, 2 and 3 MiB and then at 0 again.
        off = random ? lo + (rng.next() % std::max<uint64_t>(span, 1)) * PAGE
                     : lo + placed % std::max<uint64_t>(hi - lo - request_bytes, request_bytes);
        placed += request_bytes;
        dst = mem + (slot++ % n) * request_bytes;
    };
    const auto t0 = std::chrono::steady_clock::now();
    const uint64_t done = read_requests(fd, bytes, depth, next_read);
    const double dt = seconds_since(t0);
    munmap(mem, region);
    ::close(fd);
    return dt > 0 ? (double) done / MiB / dt : 0;
}
