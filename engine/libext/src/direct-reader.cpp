#include "direct-reader.h"

#include "handle-table.h"
#include "sys-io.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace {

constexpr uint64_t MAX_READ_CALL = 1ull << 30;
constexpr uint64_t PROBE_BYTES   = 16 * 1024;

// No destructor: a thread-local object with one makes the exiting thread
// take the dynamic loader's lock, and the reader threads exit inside the
// library's unload, which holds that lock while it waits for them. Each
// thread that reads frees its buffer itself (direct_reader_free_bounce).
struct bounce_buffer {
    void *   data = nullptr;
    uint64_t cap  = 0;
};

thread_local bounce_buffer t_bounce;

uint64_t round_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// A loop of positioned reads of at most 1 GiB each. EINTR is retried; any
// other error or a zero-byte read (end of file) ends the loop.
uint64_t read_span(int fd, void * dst, uint64_t offset, uint64_t len) {
    const sys_io & io = sys_io_get();
    uint64_t done = 0;
    while (done < len) {
        const uint64_t ask = std::min(len - done, MAX_READ_CALL);
        const ssize_t got = io.pread_fn(fd, (char *) dst + done, (size_t) ask, (off_t) (offset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (got == 0) {
            break;
        }
        done += (uint64_t) got;
    }
    return done;
}

bool bounce_reserve(uint64_t bytes) {
    if (t_bounce.cap >= bytes) {
        return true;
    }
    const uint64_t cap = round_up(std::max<uint64_t>(bytes, 1u << 20), READ_ALIGN);
    void * p = nullptr;
    if (posix_memalign(&p, READ_ALIGN, cap) != 0) {
        return false;
    }
    std::free(t_bounce.data);
    t_bounce.data = p;
    t_bounce.cap  = cap;
    return true;
}

} // namespace

int32_t direct_reader_open_buffered(const char * path) {
    const int fd = sys_io_get().open_fn(path, O_RDONLY);
    if (fd < 0) {
        return -1;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    return handle_table_store(fd);
}

probed_handle direct_reader_open_probed(const char * path) {
    const sys_io & io = sys_io_get();
    const int fd = io.open_fn(path, O_RDONLY | O_DIRECT);
    if (fd >= 0) {
        const int32_t slot = handle_table_store(fd);
        void * buf = nullptr;
        if (slot > 0 && posix_memalign(&buf, PROBE_BYTES, PROBE_BYTES) == 0) {
            // A file shorter than the probe still passes if any byte came back.
            const ssize_t got = io.pread_fn(fd, buf, PROBE_BYTES, 0);
            std::free(buf);
            if (got > 0) {
                return { slot, true };
            }
        } else {
            std::free(buf);
        }
        handle_table_close(slot);
    }
    return { direct_reader_open_buffered(path), false };
}

uint64_t direct_reader_read_block(int32_t primary, int32_t fallback, uint64_t file_size,
                                  void * dst, uint64_t offset, uint64_t aligned_len, uint64_t wanted) {
    const uint64_t mis   = offset % READ_ALIGN;
    const uint64_t end_a = file_size / READ_ALIGN * READ_ALIGN;
    uint64_t arrived = 0;

    const int pfd = handle_table_fd(primary);
    const bool dst_aligned = ((uintptr_t) dst % READ_ALIGN) == 0;
    if (pfd >= 0 && mis == 0 && dst_aligned) {
        uint64_t len = aligned_len;
        if (offset + len > file_size) {
            len = offset < end_a ? end_a - offset : 0;
        }
        arrived = std::min(read_span(pfd, dst, offset, len), wanted);
    } else if (pfd >= 0 && mis > 0) {
        const uint64_t start = offset - mis;
        uint64_t span = round_up(wanted + mis, READ_ALIGN);
        if (start + span > end_a) {
            span = start < end_a ? end_a - start : 0;
        }
        if (mis < span && bounce_reserve(span)) {
            const uint64_t got = read_span(pfd, t_bounce.data, start, span);
            if (got > mis) {
                arrived = std::min(wanted, got - mis);
                std::memcpy(dst, (char *) t_bounce.data + mis, arrived);
            }
        }
    }

    // Whatever direct I/O did not deliver (EINVAL, the tail, a short read)
    // comes through the buffered handle, which needs no alignment.
    const int ffd = handle_table_fd(fallback);
    if (arrived < wanted && ffd >= 0) {
        arrived += read_span(ffd, (char *) dst + arrived, offset + arrived, wanted - arrived);
    }
    return arrived;
}

void direct_reader_free_bounce() {
    std::free(t_bounce.data);
    t_bounce.data = nullptr;
    t_bounce.cap  = 0;
}
