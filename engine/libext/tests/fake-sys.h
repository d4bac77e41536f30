#pragma once

// A sys_io table whose memory status, page residency and file calls a test
// controls; installed for the lifetime of the object.

#include "sys-io.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <set>
#include <sys/mman.h>
#include <sys/uio.h>

struct fake_sys {
    uint64_t mem_available = 0;          // 0: the query fails
    std::set<const void *> paged_out;    // pages that read as not resident
    bool every_page_out = false;         // every page reads as not resident
    std::function<ssize_t(int, void *, size_t, off_t)> pread;     // null: the real call
    std::function<int(const char *, int)> open;                    // null: the real call
    std::function<int(void *, size_t, int)> madvise;               // null: the real call
    std::function<int(const iovec *, size_t, int)> madvise_ranges; // null: the real call
    bool fail_mmap = false;                                         // every mmap fails with ENODEV
    std::function<int(void *, void *, size_t)> move_pages;         // null: the real call
    std::function<int(uint64_t *, uint64_t *)> map_count;          // null: the real call

    fake_sys() {
        table = sys_io_real();
        table.mem_available_fn = [](uint64_t * b) -> int {
            if (current->mem_available == 0) {
                return -1;
            }
            *b = current->mem_available;
            return 0;
        };
        table.page_resident_fn = [](const void * p, bool * r) -> int {
            *r = !current->every_page_out && current->paged_out.count(p) == 0;
            return 0;
        };
        table.pread_fn = [](int fd, void * buf, size_t n, off_t off) -> ssize_t {
            return current->pread ? current->pread(fd, buf, n, off) : sys_io_real().pread_fn(fd, buf, n, off);
        };
        table.open_fn = [](const char * path, int flags) -> int {
            return current->open ? current->open(path, flags) : sys_io_real().open_fn(path, flags);
        };
        table.madvise_fn = [](void * addr, size_t len, int advice) -> int {
            return current->madvise ? current->madvise(addr, len, advice) : sys_io_real().madvise_fn(addr, len, advice);
        };
        table.madvise_ranges_fn = [](const iovec * r, size_t n, int advice) -> int {
            return current->madvise_ranges ? current->madvise_ranges(r, n, advice)
                                           : sys_io_real().madvise_ranges_fn(r, n, advice);
        };
        table.mmap_fn = [](void * addr, size_t len, int prot, int flags, int fd, off_t off) -> void * {
            if (current->fail_mmap) {
                errno = ENODEV;
                return MAP_FAILED;
            }
            return sys_io_real().mmap_fn(addr, len, prot, flags, fd, off);
        };
        table.move_pages_fn = [](void * from, void * to, size_t len) -> int {
            return current->move_pages ? current->move_pages(from, to, len)
                                       : sys_io_real().move_pages_fn(from, to, len);
        };
        table.map_count_fn = [](uint64_t * count, uint64_t * limit) -> int {
            return current->map_count ? current->map_count(count, limit) : sys_io_real().map_count_fn(count, limit);
        };
        // No ring: the pool reads, and every read goes through pread above
        // (a fake ring is installed with fake_ring).
        table.ring_open_fn = [](void **, unsigned) -> int { return -ENOSYS; };
        current = this;
        sys_io_override(&table);
    }
    ~fake_sys() {
        sys_io_override(nullptr);
        current = nullptr;
    }
    fake_sys(const fake_sys &) = delete;
    fake_sys & operator=(const fake_sys &) = delete;

    sys_io table;
    static inline fake_sys * current = nullptr;
};
