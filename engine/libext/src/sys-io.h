#pragma once

// Every system call the stream makes goes through this table, so tests can
// inject EINTR, short reads, EINVAL from O_DIRECT or a fake memory status
// without a special disk or kernel.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct iovec;

struct sys_io {
    int     (*open_fn)(const char * path, int flags);
    ssize_t (*pread_fn)(int fd, void * buf, size_t count, off_t offset);
    int     (*close_fn)(int fd);
    int     (*fstat_size_fn)(int fd, uint64_t * size);           // 0 on success
    int     (*madvise_fn)(void * addr, size_t len, int advice);
    // The same advice for many ranges of this process in one call
    // (process_madvise, one TLB flush for all); 0 only when every range took
    // it, -1 when the kernel cannot (the caller then advises range by range).
    int     (*madvise_ranges_fn)(const struct iovec * ranges, size_t n, int advice);
    int     (*page_resident_fn)(const void * page, bool * resident); // 0 on success
    int     (*mem_available_fn)(uint64_t * bytes);               // 0 on success
    int     (*working_set_fn)(uint64_t * bytes);                 // 0 on success
    void *  (*mmap_fn)(void * addr, size_t len, int prot, int flags, int fd, off_t offset);
    // Moves the pages of [from, from+len) to [to, to+len), leaving the old
    // range mapped and empty (mremap with MREMAP_DONTUNMAP); 0 or -errno.
    int     (*move_pages_fn)(void * from, void * to, size_t len);
    // Mappings the process has now, and the most the kernel allows.
    int     (*map_count_fn)(uint64_t * count, uint64_t * limit);      // 0 on success

    // io_uring, as the read queue drives it (real: liburing; see ring-io.h).
    // Errors are -errno. A test table that leaves ring_open_fn failing gets
    // the reader pool, whose reads all go through pread_fn.
    int  (*ring_open_fn)(void ** ring, unsigned depth);
    void (*ring_close_fn)(void * ring);
    // Queues one read tagged `tag`; -EBUSY when the submission queue is full.
    // With `link` the next read queued starts only once this one is done
    // (a failed or short one cancels the rest of its chain: -ECANCELED).
    int  (*ring_read_fn)(void * ring, int fd, void * dst, unsigned len, uint64_t offset, uint64_t tag, bool link);
    int  (*ring_submit_fn)(void * ring);
    // One completion: 0 with its tag and result; -EAGAIN when none is ready
    // and `wait` is false; any other error means the ring failed.
    int  (*ring_reap_fn)(void * ring, bool wait, uint64_t * tag, int * res);
    // Cancels every request the kernel has not started, and waits for those
    // its workers were running; reads already issued to the disk stay out.
    int  (*ring_cancel_all_fn)(void * ring);
};

// The table in force; tests swap it with sys_io_override and restore it.
const sys_io & sys_io_get();
void sys_io_override(const sys_io * table);   // nullptr restores the real calls
const sys_io & sys_io_real();

uint64_t sys_page_size();
uint64_t sys_now_ns();
