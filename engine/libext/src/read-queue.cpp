#include "read-queue.h"

#include "direct-reader.h"
#include "handle-table.h"
#include "sys-io.h"

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace {

std::atomic<bool> g_force_pool{false};

bool env_forces_pool() {
    const char * v = std::getenv("CORVANE_STREAM_READ_POOL");
    return v && *v && std::strcmp(v, "0") != 0;
}

bool overlaps(const read_entry & e, uint64_t lo, uint64_t hi) { return e.offset < hi && lo < e.offset + e.len; }

} // namespace

void read_queue_force_pool(bool force) { g_force_pool = force; }
bool read_queue_pool_forced() { return g_force_pool.load() || env_forces_pool(); }

void read_queue::start(const int32_t (&slots)[READER_HANDLES], int32_t fallback, uint64_t file_size,
                       bool ring_allowed) {
    stop();
    std::copy(std::begin(slots), std::end(slots), std::begin(m_slots));
    m_fallback  = fallback;
    m_file_size = file_size;
    m_stop = false;
    // A test table without a ring (the default fake) gets the pool, whose
    // reads all go through its pread.
    const sys_io & io = sys_io_get();
    m_ring_broken = false;
    m_ring_unsubmitted = false;
    if (ring_allowed && !read_queue_pool_forced() && io.ring_open_fn(&m_ring, RING_DEPTH) == 0) {
        m_ring_io = &io;
        m_kind = READ_ENGINE_URING;
        return;
    }
    m_ring = nullptr;
    m_kind = READ_ENGINE_POOL;
    for (int i = 0; i < POOL_THREADS; ++i) {
        // A restarted queue keeps its generation: new threads must not take the last one for a job.
        m_threads.emplace_back([this, i, g = m_generation] { pool_main(i, g); });
    }
}

void read_queue::stop() {
    if (m_list) {
        wait_all();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_go.notify_all();
    for (std::thread & t : m_threads) {
        t.join();
    }
    m_threads.clear();
    if (m_ring) {
        m_ring_io->ring_close_fn(m_ring);
        m_ring = nullptr;
    }
    m_kind = READ_ENGINE_NONE;
}

int read_queue::depth() const {
    switch (m_kind) {
        case READ_ENGINE_URING: return RING_DEPTH;
        case READ_ENGINE_POOL:  return POOL_THREADS;
        default:                return 1;
    }
}

void read_queue::submit(std::vector<read_entry> & list) {
    if (m_list) {
        wait_all();
    }
    if (list.empty()) {
        return;
    }
    // A test that swaps the system calls after the ring started still sees
    // every read: they are then made here, one after the other.
    const bool bypass_ring = m_kind == READ_ENGINE_URING && &sys_io_get() != m_ring_io;
    m_submit_ns = sys_now_ns();
    if (m_kind == READ_ENGINE_NONE || bypass_ring) {
        for (size_t k = 0; k < list.size(); ++k) {
            list[k].arrived = direct_reader_read_block(m_slots[0], m_fallback, m_file_size, list[k].dst,
                                                       list[k].offset, list[k].len, list[k].wanted);
        }
        m_busy_ns = sys_now_ns() - m_submit_ns;
        direct_reader_free_bounce();
        for (const read_entry & e : list) {
            m_sync_bytes += e.arrived;
        }
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // A worker of the last list may still be past its last entry; the
    // shared counter is reset only once none is, or it would take an entry
    // of this list and drop it against the last list's length.
    m_done.wait(lock, [this] { return m_active == 0; });
    m_list = &list;
    m_finished.assign(list.size(), 0);
    m_finished_count = 0;
    if (m_kind == READ_ENGINE_URING) {
        m_ring_next = 0;
        m_ring_in_flight = 0;
        m_in_kernel.assign(list.size(), 0);
        ring_fill();
        return;
    }
    m_next = 0;
    m_generation += 1;
    m_go.notify_all();
}

template <typename Done> void read_queue::progress(std::unique_lock<std::mutex> & lock, Done done) {
    while (!done()) {
        if (m_kind == READ_ENGINE_URING) {
            ring_collect(true);
        } else {
            m_done.wait(lock);
        }
    }
}

// The stream's statistics may collect a pass from another thread while a
// product waits for its range: the list is looked at only under the lock, and
// a list collected meanwhile counts as finished.
uint64_t read_queue::wait_range(uint64_t lo, uint64_t hi) {
    const uint64_t t0 = sys_now_ns();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_list) {
        return 0;
    }
    bool blocked = false;
    progress(lock, [&] {
        if (!m_list) {
            return true;
        }
        for (size_t k = 0; k < m_list->size(); ++k) {
            if (!m_finished[k] && overlaps((*m_list)[k], lo, hi)) {
                blocked = true;
                return false;
            }
        }
        return true;
    });
    return blocked ? sys_now_ns() - t0 : 0;
}

bool read_queue::range_pending(uint64_t lo, uint64_t hi) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_list) {
        return false;
    }
    if (m_kind == READ_ENGINE_URING) {
        ring_collect(false);
    }
    for (size_t k = 0; k < m_list->size(); ++k) {
        if (!m_finished[k] && overlaps((*m_list)[k], lo, hi)) {
            return true;
        }
    }
    return false;
}

uint64_t read_queue::wait_all(uint64_t * blocked_ns) {
    const uint64_t t0 = sys_now_ns();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (blocked_ns) {
        *blocked_ns = 0;
    }
    if (!m_list) {
        return std::exchange(m_sync_bytes, 0); // read in submit, when no thread could
    }
    const bool blocked = m_finished_count < m_list->size();
    progress(lock, [&] { return !m_list || m_finished_count == m_list->size(); });
    if (!m_list) {
        return 0; // another waiter collected this pass and its bytes
    }
    uint64_t bytes = 0;
    for (const read_entry & e : *m_list) {
        bytes += e.arrived;
    }
    m_list = nullptr;
    m_done.notify_all();
    if (blocked_ns) {
        *blocked_ns = blocked ? sys_now_ns() - t0 : 0;
    }
    return bytes;
}

uint64_t read_queue::run(std::vector<read_entry> & list) {
    submit(list);
    return wait_all();
}

void read_queue::finish_locked(size_t k, uint64_t arrived) {
    (*m_list)[k].arrived = arrived;
    m_finished[k] = 1;
    m_finished_count += 1;
    if (m_finished_count == m_list->size()) {
        m_busy_ns = sys_now_ns() - m_submit_ns;
    }
}

void read_queue::finish(size_t k, uint64_t arrived) {
    std::lock_guard<std::mutex> lock(m_mutex);
    finish_locked(k, arrived);
    m_done.notify_all();
}

uint64_t read_queue::read_sync(size_t k, int handle_index) {
    read_entry & e = (*m_list)[k];
    return direct_reader_read_block(m_slots[handle_index % READER_HANDLES], m_fallback, m_file_size, e.dst,
                                    e.offset, e.len, e.wanted);
}

bool read_queue::wait_for_list(uint64_t & served, size_t & n, bool join) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_go.wait(lock, [&] { return m_stop || m_generation != served; });
        if (m_stop) {
            return false;
        }
        served = m_generation;
        if (m_list) {
            break; // else collected before this thread woke: wait for the next
        }
    }
    n = m_list->size();
    if (join) {
        m_active += 1;
    }
    return true;
}

// One load per page of a read that arrived. Under some hypervisors the first
// access from user space to a freshly mapped page costs several
// microseconds (measured: ~3 us a page, paid by the compute threads inside
// the products otherwise); the pool's threads pay it in parallel, while the
// disk still works on the other entries. The ring's reads leave it to the
// products, which touch the pages in parallel as well.
namespace {

void touch_pages(const read_entry & e, uint64_t arrived) {
    const volatile uint8_t * p = e.dst;
    const uint64_t page = sys_page_size();
    uint8_t sum = 0;
    for (uint64_t o = 0; o < arrived; o += page) {
        sum = (uint8_t) (sum + p[o]);
    }
    (void) sum;
}

} // namespace

void read_queue::pool_main(int index, uint64_t served) {
    size_t n = 0;
    while (wait_for_list(served, n, true)) {
        // Each entry is taken by one thread; the list is not released before
        // every entry has been finished.
        for (size_t k = m_next.fetch_add(1); k < n; k = m_next.fetch_add(1)) {
            const uint64_t arrived = read_sync(k, index);
            touch_pages((*m_list)[k], arrived);
            finish(k, arrived);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_active -= 1;
        m_done.notify_all();
    }
    direct_reader_free_bounce();
}

// Queues the list's next entries until the ring is full and submits them;
// an entry the ring cannot take is read here and now. A refused submit
// leaves its reads queued for the next call; a failed one gives up the ring.
void read_queue::ring_fill() {
    const sys_io & io = *m_ring_io;
    const int fd = handle_table_fd(m_slots[0]);
    const uint64_t end_aligned = m_file_size / READ_ALIGN * READ_ALIGN;
    const uint64_t page = sys_page_size();
    const size_t n = m_list->size();
    bool queued = m_ring_unsubmitted;
    while (m_ring_next < n && (m_ring_broken || m_ring_in_flight < RING_DEPTH)) {
        const size_t k = m_ring_next;
        read_entry & e = (*m_list)[k];
        // Whole pages only, so that the reads of a failed ring can be
        // given fresh pages (see ring_abandon).
        const bool direct = !m_ring_broken && fd >= 0 && e.offset % READ_ALIGN == 0 && e.len % page == 0 &&
                            (uintptr_t) e.dst % page == 0 && e.offset + e.len <= end_aligned;
        if (direct) {
            // A link reaches only an entry queued right after this one.
            const bool link = e.link && k + 1 < n;
            if (io.ring_read_fn(m_ring, fd, e.dst, (unsigned) e.len, e.offset, k, link) != 0) {
                if (m_ring_in_flight == 0) {
                    ring_abandon(); // an empty ring that takes nothing is no ring
                    continue;
                }
                break; // the submission queue is full: submit first
            }
            m_in_kernel[k] = 1;
            m_ring_in_flight += 1;
            m_ring_next += 1;
            queued = true;
            continue;
        }
        m_ring_next += 1;
        finish_locked(k, read_sync(k, 0));
    }
    direct_reader_free_bounce(); // this thread is not the ring's: nothing stays allocated on it
    if (!queued || m_ring_broken) {
        return;
    }
    const int rc = io.ring_submit_fn(m_ring);
    m_ring_unsubmitted = rc == -EAGAIN || rc == -EBUSY || rc == -EINTR;
    if (rc < 0 && !m_ring_unsubmitted) {
        ring_abandon();
    }
}

// Collects the completions that are there (when `wait`, after waiting for
// one), then queues more of the list. Failed, short or interrupted reads are
// read again whole by the positioned-read path, which falls back to the
// buffered handle.
void read_queue::ring_collect(bool wait) {
    const sys_io & io = *m_ring_io;
    if (m_ring_unsubmitted) {
        ring_fill();
        wait = wait && !m_ring_unsubmitted; // nothing may be in the kernel to wait for
    }
    if (m_ring_in_flight == 0) {
        ring_fill();
        return;
    }
    uint64_t tag = 0;
    int res = 0;
    int rc;
    while ((rc = io.ring_reap_fn(m_ring, wait, &tag, &res)) == 0) {
        wait = false;
        if (tag >= m_in_kernel.size() || !m_in_kernel[tag]) {
            continue;
        }
        m_in_kernel[tag] = 0;
        m_ring_in_flight -= 1;
        const read_entry & e = (*m_list)[tag];
        finish_locked(tag, res >= 0 && (uint64_t) res >= e.wanted ? e.wanted : read_sync(tag, 0));
    }
    if (rc != -EAGAIN && rc != -EINTR) {
        ring_abandon();
    }
    ring_fill();
}

// The ring failed with reads still in the kernel's hands: any of them may yet
// write its pages, so none is read again into those pages. What the kernel
// has not started is cancelled; what can still be reaped is settled as
// usual; every other entry gets fresh pages at its address (a direct read
// already issued lands in the pages it pinned, no longer mapped there) and is
// read again into them. From here on the rest of the list, and every later
// one, is read synchronously.
size_t read_queue::ring_abandon() {
    const sys_io & io = *m_ring_io;
    m_ring_broken = true;
    m_ring_unsubmitted = false;
    io.ring_cancel_all_fn(m_ring);
    size_t settled = 0;
    uint64_t tag = 0;
    int res = 0;
    while (io.ring_reap_fn(m_ring, false, &tag, &res) == 0) {
        if (tag < m_in_kernel.size() && m_in_kernel[tag]) {
            m_in_kernel[tag] = 0;
            const read_entry & e = (*m_list)[tag];
            finish_locked(tag, res >= 0 && (uint64_t) res >= e.wanted ? e.wanted : read_sync(tag, 0));
            ++settled;
        }
    }
    for (size_t k = 0; k < m_in_kernel.size(); ++k) {
        if (!m_in_kernel[k]) {
            continue;
        }
        m_in_kernel[k] = 0;
        const read_entry & e = (*m_list)[k];
        void * fresh = io.mmap_fn(e.dst, e.len, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (fresh != MAP_FAILED) {
            io.madvise_fn(fresh, e.len, MADV_NOHUGEPAGE); // as the rest of the remapped tensor
        }
        // Without fresh pages nothing is published: the entry counts as failed.
        finish_locked(k, fresh == MAP_FAILED ? 0 : read_sync(k, 0));
        ++settled;
    }
    m_ring_in_flight = 0;
    return settled;
}
