/*
 * Wraps liburing behind untyped ring pointers and int results. A ring from open takes tagged
 * reads, submit hands the queued ones to the kernel, and reap returns one completion's tag and
 * result per call.
 */
#include "ring-io.h"

#include <liburing.h>

#include <cerrno>
#include <cstring>

int ring_io_open(void ** ring, unsigned depth) {
    auto * r = new io_uring;
    const int rc = io_uring_queue_init(depth, r, 0);
    if (rc != 0) {
        // Nothing is stored in the caller's pointer on failure, so there is no ring to close.
        delete r;
        return rc;
    }
    *ring = r;
    return 0;
}

void ring_io_close(void * ring) {
    io_uring_queue_exit((io_uring *) ring);
    delete (io_uring *) ring;
}

int ring_io_read(void * ring, int fd, void * dst, unsigned len, uint64_t offset, uint64_t tag, bool link) {
    io_uring_sqe * sqe = io_uring_get_sqe((io_uring *) ring);
    if (!sqe) {
        // The submission queue is full and this read was not queued; submitting makes room.
        return -EBUSY;
    }
    io_uring_prep_read(sqe, fd, dst, len, offset);
    io_uring_sqe_set_data64(sqe, tag);
    if (link) {
        // The next queued read starts only after this one completes.
        io_uring_sqe_set_flags(sqe, IOSQE_IO_LINK);
    }
    return 0;
}

int ring_io_submit(void * ring) { return io_uring_submit((io_uring *) ring); }

int ring_io_reap(void * ring, bool wait, uint64_t * tag, int * res) {
    io_uring * r = (io_uring *) ring;
    io_uring_cqe * cqe = nullptr;
    const int rc = wait ? io_uring_wait_cqe(r, &cqe) : io_uring_peek_cqe(r, &cqe);
    if (rc < 0) {
        return rc;
    }
    if (!cqe) {
        return -EAGAIN;
    }
    *tag = io_uring_cqe_get_data64(cqe);
    *res = cqe->res;
    // The entry may be reused once marked seen, so tag and result are copied out first.
    io_uring_cqe_seen(r, cqe);
    return 0;
}

int ring_io_cancel_all(void * ring) {
    io_uring_sync_cancel_reg reg;
    std::memset(&reg, 0, sizeof(reg));
    reg.flags = IORING_ASYNC_CANCEL_ANY | IORING_ASYNC_CANCEL_ALL;
    reg.timeout.tv_sec = -1; // no time limit: return once the workers let go
    reg.timeout.tv_nsec = -1;
    const int rc = io_uring_register_sync_cancel((io_uring *) ring, &reg);
    // ENOENT means nothing was in flight, which counts as success.
    return rc == -ENOENT || rc > 0 ? 0 : rc;
}
