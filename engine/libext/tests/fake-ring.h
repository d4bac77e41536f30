#pragma once

// A ring a test scripts, installed into a fake_sys table. It holds every
// queued read until it is reaped (then reads it with pread, newest first, so
// that completions come out of order); after `reaps_before_failure`
// completions every reap fails as a broken ring's does. The reads it still
// holds then are the kernel's: land_late() writes `poison` into the pages each
// was given, unless those pages were replaced since (a MAP_FIXED mapping over
// them), as a direct read lands in the pages it pinned when it was issued.

#include "fake-sys.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <vector>

struct fake_ring {
    struct request {
        int fd;
        uint8_t * dst;
        unsigned len;
        uint64_t offset, tag;
        bool submitted, orphaned;
    };

    int reaps_before_failure = INT_MAX;
    // Counters the test reads after the queue stopped.
    int queued = 0, reaped = 0, cancels = 0;

    explicit fake_ring(fake_sys & sys) {
        current = this;
        sys.table.ring_open_fn = [](void ** ring, unsigned) -> int {
            *ring = current;
            return 0;
        };
        sys.table.ring_close_fn = [](void *) {};
        sys.table.ring_read_fn = [](void *, int fd, void * dst, unsigned len, uint64_t off, uint64_t tag, bool) -> int {
            std::lock_guard<std::mutex> lock(current->m);
            current->held.push_back({ fd, (uint8_t *) dst, len, off, tag, false, false });
            current->queued += 1;
            return 0;
        };
        sys.table.ring_submit_fn = [](void *) -> int {
            std::lock_guard<std::mutex> lock(current->m);
            for (request & r : current->held) {
                r.submitted = true;
            }
            return 0;
        };
        sys.table.ring_reap_fn = [](void *, bool, uint64_t * tag, int * res) -> int {
            std::lock_guard<std::mutex> lock(current->m);
            if (current->reaped >= current->reaps_before_failure) {
                return -EBADF;
            }
            for (size_t k = current->held.size(); k-- > 0;) {
                const request r = current->held[k];
                if (r.submitted) {
                    current->held.erase(current->held.begin() + (long) k);
                    current->reaped += 1;
                    *tag = r.tag;
                    *res = (int) ::pread(r.fd, r.dst, r.len, (off_t) r.offset);
                    return 0;
                }
            }
            return -EAGAIN;
        };
        sys.table.ring_cancel_all_fn = [](void *) -> int {
            std::lock_guard<std::mutex> lock(current->m);
            current->cancels += 1; // every held read was issued: none can be cancelled
            return 0;
        };
        sys.table.mmap_fn = [](void * addr, size_t len, int prot, int flags, int fd, off_t off) -> void * {
            if (flags & MAP_FIXED) {
                std::lock_guard<std::mutex> lock(current->m);
                for (request & r : current->held) {
                    if (r.dst < (uint8_t *) addr + len && (uint8_t *) addr < r.dst + r.len) {
                        r.orphaned = true;
                    }
                }
            }
            return sys_io_real().mmap_fn(addr, len, prot, flags, fd, off);
        };
    }
    ~fake_ring() { current = nullptr; }
    fake_ring(const fake_ring &) = delete;
    fake_ring & operator=(const fake_ring &) = delete;

    // The held reads end now.
    void land_late(uint8_t poison) {
        std::lock_guard<std::mutex> lock(m);
        for (const request & r : held) {
            if (!r.orphaned) {
                std::memset(r.dst, poison, r.len);
            }
        }
        held.clear();
    }

    std::mutex m;
    std::vector<request> held;
    static inline fake_ring * current = nullptr;
};
