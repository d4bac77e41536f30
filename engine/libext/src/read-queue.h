#pragma once

// The stream's reads, kept in flight while the model computes. A pass hands
// over its whole read list at once; the decode thread then waits only for
// the file range the next product needs, so later reads overlap the earlier
// products. Two engines do the reading, chosen when the stream opens:
// An entry marked `link` is a request the next entry waits for: the ring
// starts that one only once this one is done (chains put a pass's first
// reads ahead of its later ones without a thread to hold them back); the
// pool takes entries in list order and ignores links.
//   io_uring   up to RING_DEPTH direct reads queued in the kernel (where the
//              kernel and its policy allow io_uring), driven by the threads
//              that submit and wait: the submitting thread queues the reads
//              itself and a waiting thread reaps the completions itself, so
//              neither a read's start nor its arrival waits for another
//              thread to be scheduled (on a busy machine that costs
//              milliseconds per pass);
//   pool       POOL_THREADS threads, each blocked in one positioned read.
// Anything the ring cannot take (unaligned spans, the file's tail, a read
// that failed or came back short) is read again through the handles'
// positioned-read path, which has the buffered fallback.

#include "read-list.h"
#include "sys-io.h"
#include "worker-pools.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

constexpr int READER_HANDLES = READER_THREADS; // probed O_DIRECT handles
constexpr int POOL_THREADS   = 16; // share the handles: more reads in flight than handles
constexpr int RING_DEPTH     = 64;

enum read_engine_kind : uint32_t {
    READ_ENGINE_NONE  = 0,
    READ_ENGINE_POOL  = 1,
    READ_ENGINE_URING = 2,
};

class read_queue {
public:
    read_queue() = default;
    read_queue(const read_queue &) = delete;
    read_queue & operator=(const read_queue &) = delete;
    // The threads wait on this object's condition variables and may still be
    // reading into a submitted list: they finish, stop and join before it goes.
    ~read_queue() { stop(); }

    // ring_allowed: try io_uring (needs every handle to have passed the
    // O_DIRECT probe); otherwise, or when the kernel refuses, the pool.
    void start(const int32_t (&slots)[READER_HANDLES], int32_t fallback, uint64_t file_size, bool ring_allowed);
    void stop();
    bool running() const { return !m_threads.empty(); }
    read_engine_kind kind() const { return m_kind; }
    int depth() const;

    // Starts reading every entry of `list`, which must stay alive and in place
    // until wait_all() returns. The previous list must have been waited for.
    // With the ring, the reads go to the kernel before it returns.
    void submit(std::vector<read_entry> & list);
    // Blocks until every submitted entry that overlaps [lo, hi) has arrived;
    // returns the nanoseconds spent blocked.
    uint64_t wait_range(uint64_t lo, uint64_t hi);
    // True while a submitted entry that overlaps [lo, hi) has not arrived
    // (with the ring, after collecting the completions already there).
    bool range_pending(uint64_t lo, uint64_t hi);
    // Blocks until the whole list is done; returns the bytes that arrived.
    uint64_t wait_all(uint64_t * blocked_ns = nullptr);
    bool pending() const { return m_list != nullptr; }
    // From the last submit to its last read's arrival: the time the engine
    // was busy, for the read rate (waits overlap compute and say less). The
    // ring's arrivals are seen when a thread next collects them, so its
    // figure may run a little long, never short.
    uint64_t last_busy_ns() const { return m_busy_ns; }

    // submit + wait_all, for callers with nothing to overlap.
    uint64_t run(std::vector<read_entry> & list);

private:
    // Pool: blocks until a list newer than `served` is handed over (false:
    // the queue stops); `join` counts a worker active under the same lock,
    // so that submit cannot reset the shared cursor while the worker still
    // takes entries.
    bool wait_for_list(uint64_t & served, size_t & n, bool join);
    void pool_main(int index, uint64_t served);
    // Blocks, under the lock, until `done` holds: the pool's workers report
    // arrivals, the ring's completions are collected here.
    template <typename Done> void progress(std::unique_lock<std::mutex> & lock, Done done);
    // The ring, under the lock: queue what fits and submit it; collect
    // completions (waiting for one when `wait`) and queue more.
    void ring_fill();
    void ring_collect(bool wait);
    size_t ring_abandon();
    void finish_locked(size_t k, uint64_t arrived);
    void finish(size_t k, uint64_t arrived);
    uint64_t read_sync(size_t k, int handle_index);

    std::vector<std::thread> m_threads;
    mutable std::mutex m_mutex;
    std::condition_variable m_go, m_done;
    uint64_t m_generation = 0;
    bool m_stop = false;
    std::vector<read_entry> * m_list = nullptr;
    std::vector<uint8_t> m_finished; // per entry, under m_mutex
    size_t m_finished_count = 0;
    uint64_t m_submit_ns = 0, m_busy_ns = 0;
    uint64_t m_sync_bytes = 0; // read in submit itself, collected by wait_all
    int m_active = 0;          // pool workers inside a list, under m_mutex
    std::atomic<size_t> m_next{0};
    int32_t m_slots[READER_HANDLES] = {};
    int32_t m_fallback = -1;
    uint64_t m_file_size = 0;
    read_engine_kind m_kind = READ_ENGINE_NONE;
    // The ring and its progress through the list, under m_mutex.
    void * m_ring = nullptr;
    const sys_io * m_ring_io = nullptr; // the table the ring was opened with
    bool m_ring_broken = false;         // it failed: the rest is read synchronously
    bool m_ring_unsubmitted = false;    // queued reads a refused submit left behind
    size_t m_ring_next = 0;             // the next entry to queue
    int m_ring_in_flight = 0;
    std::vector<uint8_t> m_in_kernel;   // per entry: queued and not yet reaped
};

// The setting that forces the pool even where io_uring works (tests, or a
// kernel whose io_uring misbehaves); also CORVANE_STREAM_READ_POOL=1.
void read_queue_force_pool(bool force);
bool read_queue_pool_forced();
