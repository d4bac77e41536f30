#pragma once

// What the stream's model tests do to the system calls: where a tensor lies
// in the file, O_DIRECT refused, reads that fail, reads held back, drops
// held back.

#include "fake-sys.h"

#include <gguf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/uio.h>
#include <thread>
#include <utility>
#include <vector>

namespace stream_fakes {

// File ranges of every tensor whose name holds `part`.
inline std::vector<std::pair<uint64_t, uint64_t>> tensor_ranges_named(const std::string & path, const char * part) {
    gguf_init_params params{};
    params.no_alloc = true;
    gguf_context * ctx = gguf_init_from_file(path.c_str(), params);
    EXPECT_NE(ctx, nullptr) << path;
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (int64_t i = 0; ctx && i < gguf_get_n_tensors(ctx); ++i) {
        if (std::strstr(gguf_get_tensor_name(ctx, i), part)) {
            const uint64_t lo = gguf_get_data_offset(ctx) + gguf_get_tensor_offset(ctx, i);
            out.emplace_back(lo, lo + gguf_get_tensor_size(ctx, i));
        }
    }
    if (ctx) {
        gguf_free(ctx);
    }
    return out;
}

// File range of the one tensor named `name`.
inline std::pair<uint64_t, uint64_t> tensor_range(const std::string & path, const char * name) {
    const auto ranges = tensor_ranges_named(path, name);
    EXPECT_EQ(ranges.size(), 1u) << name;
    return ranges.empty() ? std::pair<uint64_t, uint64_t>{ 0, 0 } : ranges.front();
}

// Every O_DIRECT open fails as on a file system without direct I/O.
inline void refuse_direct(fake_sys & sys) {
    sys.open = [](const char * p, int flags) -> int {
        if (flags & O_DIRECT) {
            errno = EINVAL;
            return -1;
        }
        return sys_io_real().open_fn(p, flags);
    };
}

// How a read of the failing bytes goes wrong: an error before any byte, or
// part of the bytes (half, in whole pages where it can) and then an error
// for the read that would go on from there.
enum class read_fault { at_once, part_way };

// Every read that touches [lo, hi) fails as `fault` says, on every handle,
// so the buffered retry fails too.
struct failing_reads {
    failing_reads(fake_sys & sys, uint64_t lo, uint64_t hi, read_fault fault) {
        sys.pread = [this, lo, hi, fault](int fd, void * buf, size_t n, off_t off) -> ssize_t {
            if ((uint64_t) off >= hi || (uint64_t) off + n <= lo) {
                return sys_io_real().pread_fn(fd, buf, n, off);
            }
            const size_t part = n > 4096 ? n / 2 / 4096 * 4096 : n / 2;
            {
                std::lock_guard<std::mutex> lock(m);
                if (fault == read_fault::at_once || part == 0 || cut.count((uint64_t) off)) {
                    errno = EIO;
                    return -1;
                }
            }
            const ssize_t got = sys_io_real().pread_fn(fd, buf, part, off);
            if (got > 0) {
                std::lock_guard<std::mutex> lock(m);
                cut.insert((uint64_t) off + (uint64_t) got);
            }
            return got;
        };
    }

private:
    std::mutex m;
    std::set<uint64_t> cut; // where a short read left off: the next read from there fails
};

// The first `count` reads that touch `ranges` wait `ms` before they run.
struct held_reads {
    std::atomic<int> delayed{0};
    held_reads(fake_sys & sys, std::vector<std::pair<uint64_t, uint64_t>> ranges, int count, int ms)
        : m_ranges(std::move(ranges)) {
        sys.pread = [this, count, ms](int fd, void * buf, size_t n, off_t off) -> ssize_t {
            for (const auto & [lo, hi] : m_ranges) {
                if ((uint64_t) off < hi && lo < (uint64_t) off + n) {
                    if (delayed.fetch_add(1) < count) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                    }
                    break;
                }
            }
            return sys_io_real().pread_fn(fd, buf, n, off);
        };
    }

private:
    std::vector<std::pair<uint64_t, uint64_t>> m_ranges;
};

// The first `count` drops (madvise of many ranges, the dropper's call) are
// held until a read lands in their pages, or two seconds pass: a pass that
// waited for them reads nothing there meanwhile.
struct held_drops {
    int holds = 0, reads_into_held = 0;
    held_drops(fake_sys & sys, int count) {
        sys.madvise_ranges = [this, count](const iovec * r, size_t n, int advice) {
            {
                std::unique_lock<std::mutex> lock(m);
                if (holds < count) {
                    holds += 1;
                    held.assign(r, r + n);
                    cv.wait_for(lock, std::chrono::seconds(2), [&] { return reads_into_held > 0; });
                    held.clear();
                }
            }
            return sys_io_real().madvise_ranges_fn(r, n, advice);
        };
        sys.pread = [this](int fd, void * buf, size_t n, off_t off) -> ssize_t {
            const ssize_t got = sys_io_real().pread_fn(fd, buf, n, off);
            std::lock_guard<std::mutex> lock(m);
            if (overlaps_held(buf, n)) {
                reads_into_held += 1;
                cv.notify_all();
            }
            return got;
        };
    }

private:
    bool overlaps_held(const void * buf, size_t n) const {
        const uint8_t * p = (const uint8_t *) buf;
        return std::any_of(held.begin(), held.end(), [&](const iovec & r) {
            const uint8_t * b = (const uint8_t *) r.iov_base;
            return p < b + r.iov_len && b < p + n;
        });
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<iovec> held;
};

} // namespace stream_fakes
