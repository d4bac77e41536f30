/*
 * Wraps the real system calls in small functions and lists them in a constant table, next to the
 * pointer that decides which table is in force. The wrappers here that fill an output write it
 * only on success, so a caller's variable keeps its old content after a failure. That pointer is a
 * plain variable without a lock, so a table may be swapped only while no other thread is fetching
 * it or working through it.
 */
#include "sys-io.h"

#include "ring-io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

int real_open(const char * path, int flags) {
    int fd;
    do { fd = ::open(path, flags | O_CLOEXEC); } while (fd < 0 && errno == EINTR);
    return fd;
}

int real_fstat_size(int fd, uint64_t * size) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        return -1;
    }
    *size = (uint64_t) st.st_size;
    return 0;
}

int real_page_resident(const void * page, bool * resident) {
    unsigned char vec = 0;
    const uintptr_t ps = (uintptr_t) sys_page_size();
    // mincore takes only page-aligned addresses, so the address is rounded down: with 4096-byte
    // pages 0x12345 becomes 0x12000. Only bit 0 of the result is defined.
    void * aligned = (void *) ((uintptr_t) page & ~(ps - 1));
    if (::mincore(aligned, ps, &vec) != 0) {
        return -1;
    }
    *resident = (vec & 1) != 0;
    return 0;
}

// Reads "Key:   123 kB" from a /proc file.
int proc_read_kib(const char * path, const char * key, uint64_t * bytes) {
    FILE * f = std::fopen(path, "re");
    if (!f) {
        return -1;
    }
    char line[256];
    const size_t key_len = std::strlen(key);
    int rc = -1;
    while (std::fgets(line, sizeof(line), f)) {
        // The colon test rejects a longer name that merely starts with the key. For the key VmRSS,
        // "VmRSS:   2048 kB" yields 2048 * 1024 = 2097152 bytes.
        if (std::strncmp(line, key, key_len) == 0 && line[key_len] == ':') {
            unsigned long long kib = 0;
            if (std::sscanf(line + key_len + 1, "%llu", &kib) == 1) {
                *bytes = (uint64_t) kib * 1024;
                rc = 0;
            }
            break;
        }
    }
    std::fclose(f);
    return rc;
}

int real_madvise_ranges(const struct iovec * ranges, size_t n, int advice) {
    // A handle on this process, opened once; -1 when the kernel has none.
    static const int self = [] {
        const long fd = ::syscall(SYS_pidfd_open, ::getpid(), 0);
        return fd >= 0 ? (int) fd : -1;
    }();
    if (self < 0) {
        return -1;
    }
    while (n > 0) {
        // The kernel takes at most IOV_MAX ranges a call; with a limit of 1024, 2500 ranges go out
        // as 1024, 1024 and 452. A failure in a later batch returns -1 although the earlier ones
        // took the advice.
        const size_t k = std::min<size_t>(n, IOV_MAX);
        size_t want = 0;
        for (size_t i = 0; i < k; ++i) {
            want += ranges[i].iov_len;
        }
        // Before 6.13 only a few advice values pass for the calling process;
        // anything short of all of it sends the caller to one call per range.
        const long done = ::syscall(SYS_process_madvise, self, ranges, k, advice, 0u);
        if (done < 0 || (size_t) done != want) {
            return -1;
        }
        ranges += k;
        n -= k;
    }
    return 0;
}

int real_move_pages(void * from, void * to, size_t len) {
    // MREMAP_DONTUNMAP needs MREMAP_MAYMOVE and equal old and new lengths; MREMAP_FIXED replaces
    // whatever was mapped at the target.
    void * got = ::mremap(from, len, len, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, to);
    return got == MAP_FAILED ? -errno : 0;
}

int real_map_count(uint64_t * count, uint64_t * limit) {
    FILE * f = std::fopen("/proc/sys/vm/max_map_count", "re");
    if (!f) {
        return -1;
    }
    unsigned long long max = 0;
    const bool have_max = std::fscanf(f, "%llu", &max) == 1;
    std::fclose(f);
    if (!have_max || !(f = std::fopen("/proc/self/maps", "re"))) {
        return -1;
    }
    uint64_t lines = 0;
    char buf[1 << 16];
    size_t got;
    // Each line is one mapping; counting newlines block by block stays right when a line straddles
    // two reads.
    while ((got = std::fread(buf, 1, sizeof(buf), f)) > 0) {
        lines += (uint64_t) std::count(buf, buf + got, '\n');
    }
    std::fclose(f);
    *count = lines;
    *limit = max;
    return 0;
}

int real_mem_available(uint64_t * bytes) {
    return proc_read_kib("/proc/meminfo", "MemAvailable", bytes);
}

int real_working_set(uint64_t * bytes) {
    return proc_read_kib("/proc/self/status", "VmRSS", bytes);
}

// Filled by position: the entries must keep the order of the fields in sys_io.
const sys_io k_real = {
    real_open,
    ::pread,
    ::close,
    real_fstat_size,
    ::madvise,
    real_madvise_ranges,
    real_page_resident,
    real_mem_available,
    real_working_set,
    ::mmap,
    real_move_pages,
    real_map_count,
    ring_io_open,
    ring_io_close,
    ring_io_read,
    ring_io_submit,
    ring_io_reap,
    ring_io_cancel_all,
};

const sys_io * g_table = &k_real;

} // namespace

const sys_io & sys_io_get() { return *g_table; }
const sys_io & sys_io_real() { return k_real; }
void sys_io_override(const sys_io * table) { g_table = table ? table : &k_real; }

uint64_t sys_page_size() {
    static const uint64_t ps = [] {
        const long v = ::sysconf(_SC_PAGESIZE);
        return v > 0 ? (uint64_t) v : 4096u;
    }();
    return ps;
}

uint64_t sys_now_ns() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t) ts.tv_sec * 1000000000ull + (uint64_t) ts.tv_nsec;
}
