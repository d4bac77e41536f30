#pragma once

// The threads that read for the stream: 8 readers that drain one pass's read
// list with their own handles, and 4 prefetch threads with a job protocol of
// their own. Nothing produces prefetch jobs yet, so those 4 wait from open
// to close.

#include "read-list.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

constexpr int READER_THREADS   = 8;
constexpr int PREFETCH_THREADS = 4;

class reader_pool {
public:
    void start(const int32_t (&slots)[READER_THREADS], int32_t fallback, uint64_t file_size);
    void stop();
    bool running() const { return !m_threads.empty(); }
    // Reads every entry and sets its arrived count; returns the bytes that arrived.
    uint64_t run(std::vector<read_entry> & list);

private:
    void main(int index, uint64_t served);

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_go, m_done;
    uint64_t m_generation = 0;
    int  m_remaining = 0;
    int  m_workers   = 0;
    bool m_stop      = false;
    std::vector<read_entry> * m_list = nullptr;
    std::atomic<int> m_next{0};
    std::atomic<uint64_t> m_bytes{0};
    int32_t m_slots[READER_THREADS] = {};
    int32_t m_fallback  = -1;
    uint64_t m_file_size = 0;
};

class prefetch_pool {
public:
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
