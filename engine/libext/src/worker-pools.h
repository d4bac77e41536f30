#pragma once

// The stream's handle counts; 4 prefetch threads with a job protocol of
// their own on their own handles (reads ahead of a layer go through the read
// queue with the layer's own reads, read-queue.h, so these 4 wait from open
// to close); and the thread that gives evicted pages back to the kernel.

#include "read-list.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sys/uio.h>
#include <thread>
#include <vector>

constexpr int READER_THREADS   = 8;
constexpr int PREFETCH_THREADS = 4;

class prefetch_pool {
public:
    prefetch_pool() = default;
    prefetch_pool(const prefetch_pool &) = delete;
    prefetch_pool & operator=(const prefetch_pool &) = delete;
    // The threads wait on this object's condition variable: they stop and
    // join before it goes.
    ~prefetch_pool() { stop(); }

    void start(const int32_t (&slots)[PREFETCH_THREADS], int32_t fallback, bool all_passed, uint64_t file_size);
    void stop();
    // Posts a job (waits for the previous one); the result is collected by wait_idle.
    void post(const std::vector<read_entry> & entries);
    // Waits until no job runs; returns and clears the finished job's bytes and nanoseconds.
    void wait_idle(uint64_t * bytes, uint64_t * elapsed_ns);
    bool running() const { return !m_threads.empty(); }

private:
    void main(int index, uint64_t served);

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_posted, m_done;
    bool m_stop = false;
    bool m_busy = false;
    uint64_t m_sequence = 0;
    int m_remaining = 0;
    std::vector<read_entry> m_entries;
    std::atomic<int> m_next{0};
    std::atomic<uint64_t> m_job_bytes{0};
    uint64_t m_start_ns = 0, m_result_bytes = 0, m_elapsed_ns = 0;
    int32_t m_slots[PREFETCH_THREADS] = {};
    int32_t m_fallback = -1;
    bool m_all_passed = false;
    uint64_t m_file_size = 0;
};

// Giving a pass's evicted pages back (one system call, but a TLB flush on
// every CPU that runs the process) takes the decode thread's time while the
// products wait for it; this thread makes the call instead, while the
// products compute. It also commits slab memory ahead of the reads that
// will land there, so that they find it mapped instead of faulting it in
// (a fresh huge page is zeroed in the fault). Jobs run in the order posted.
class page_dropper {
public:
    page_dropper() = default;
    page_dropper(const page_dropper &) = delete;
    page_dropper & operator=(const page_dropper &) = delete;
    ~page_dropper() { stop(); }

    void start();
    void stop(); // runs what is posted first
    // Hands the ranges over to be dropped (leaves `ranges` empty); without
    // the thread they are dropped here and now.
    void post(std::vector<iovec> & ranges);
    // Hands ranges over to be committed; without the thread nothing is done
    // (the reads then fault the pages in themselves).
    void commit(std::vector<iovec> & ranges);
    // Returns once every posted job has run.
    void wait();
    // Returns once every posted drop has run (commits may still be running).
    void wait_drops();

private:
    struct job {
        std::vector<iovec> ranges;
        bool commit;
    };
    void main();
    void push(std::vector<iovec> & ranges, bool commit);

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_posted, m_done;
    std::vector<job> m_jobs;       // posted, not yet taken
    bool m_busy = false;           // a job is running
    int  m_drops = 0;              // drop jobs posted and not yet done
    bool m_stop = false;
};
