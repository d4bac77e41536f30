/*
 * Runs a team of threads that reads file blocks and a single thread that drops or commits page
 * ranges. In both, work is handed over under a mutex, m_posted wakes the workers and m_done wakes
 * whoever waits for them. The readers share one job at a time, announced by a new sequence number,
 * and the last of them to finish publishes its figures. Page jobs queue up instead, and run
 * without the mutex held so that more can be posted meanwhile.
 */
#include "worker-pools.h"

#include "direct-reader.h"
#include "expert-pages.h"
#include "sys-io.h"

#include <algorithm>

void prefetch_pool::start(const int32_t (&slots)[PREFETCH_THREADS], int32_t fallback, bool all_passed, uint64_t file_size) {
    stop();
    std::copy(std::begin(slots), std::end(slots), std::begin(m_slots));
    m_fallback   = fallback;
    m_all_passed = all_passed;
    m_file_size  = file_size;
    m_stop = m_busy = false;
    m_result_bytes = m_elapsed_ns = 0;
    for (int i = 0; i < PREFETCH_THREADS; ++i) {
        // The sequence is captured here, not read by the new thread: if it is 5 now and a post
        // makes it 6 before the thread runs, the thread still sees 6 != 5 and joins the job.
        // Otherwise it would sleep and m_remaining would never reach 0.
        m_threads.emplace_back([this, i, g = m_sequence] { main(i, g); });
    }
}

void prefetch_pool::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_threads.empty()) {
            return;
        }
        m_stop = true;
    }
    m_posted.notify_all();
    for (std::thread & t : m_threads) {
        t.join();
    }
    m_threads.clear();
    // A thread that sees m_stop first skips a job just posted, so the countdown may not have
    // cleared this.
    m_busy = false;
}

void prefetch_pool::post(const std::vector<read_entry> & entries) {
    if (m_threads.empty() || entries.empty()) {
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return !m_busy; });
    m_entries   = entries;
    m_next      = 0;
    m_job_bytes = 0;
    // Counts threads, not entries: m_busy falls only after every thread has left its read loop, so
    // m_entries and m_next can be replaced without one still using them.
    m_remaining = PREFETCH_THREADS;
    m_start_ns  = sys_now_ns();
    m_result_bytes = m_elapsed_ns = 0;
    m_busy = true;
    m_sequence += 1;
    lock.unlock();
    m_posted.notify_all();
}

void prefetch_pool::wait_idle(uint64_t * bytes, uint64_t * elapsed_ns) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_threads.empty()) {
        m_done.wait(lock, [this] { return !m_busy; });
    }
    if (bytes) {
        *bytes = m_result_bytes;
    }
    if (elapsed_ns) {
        *elapsed_ns = m_elapsed_ns;
    }
    m_result_bytes = m_elapsed_ns = 0;
}

void prefetch_pool::main(int index, uint64_t served) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_posted.wait(lock, [&] { return m_stop || m_sequence != served; });
            if (m_stop) {
                break;
            }
            served = m_sequence;
        }
        uint64_t bytes = 0;
        // Each index goes to one thread. With 3 entries and 4 threads, 0 to 2 are read and every
        // thread ends on an index of 3 or more; one that read nothing still counts down.
        for (int k = m_next.fetch_add(1); k < (int) m_entries.size(); k = m_next.fetch_add(1)) {
            const read_entry & e = m_entries[(size_t) k];
            bytes += direct_reader_read_block(m_slots[index], m_fallback, m_file_size, e.dst, e.offset, e.len, e.wanted);
        }
        m_job_bytes += bytes;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_remaining == 0) {
            m_result_bytes = m_job_bytes.load();
            const uint64_t now = sys_now_ns();
            // At least 1, which tells a finished job from the 0 of no job.
            m_elapsed_ns = now > m_start_ns ? now - m_start_ns : 1;
            m_busy = false;
            m_done.notify_all();
        }
    }
    direct_reader_free_bounce();
}

void page_dropper::start() {
    stop();
    m_stop = m_busy = false;
    m_drops = 0;
    m_jobs.clear();
    m_thread = std::thread([this] { main(); });
}

void page_dropper::stop() {
    if (!m_thread.joinable()) {
        return;
    }
    wait();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_posted.notify_all();
    m_thread.join();
}

void page_dropper::push(std::vector<iovec> & ranges, bool commit) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back({ {}, commit });
        m_jobs.back().ranges.swap(ranges);
        m_drops += commit ? 0 : 1;
    }
    ranges.clear();
    m_posted.notify_one();
}

void page_dropper::post(std::vector<iovec> & ranges) {
    if (ranges.empty()) {
        return;
    }
    if (!m_thread.joinable()) {
        expert_pages_drop_ranges(ranges);
        ranges.clear();
        return;
    }
    push(ranges, false);
}

void page_dropper::commit(std::vector<iovec> & ranges) {
    if (ranges.empty() || !m_thread.joinable()) {
        ranges.clear();
        return;
    }
    push(ranges, true);
}

void page_dropper::wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Both tests are needed, as a job leaves the queue before it runs.
    m_done.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
}

void page_dropper::wait_drops() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // With a commit, a drop and a commit queued, this returns after the second job.
    m_done.wait(lock, [this] { return m_drops == 0; });
}

void page_dropper::main() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_posted.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        // Tested instead of m_stop, so jobs still queued at a stop run before the thread ends.
        if (m_jobs.empty()) {
            return; // stop, and nothing posted
        }
        job j = std::move(m_jobs.front());
        m_jobs.erase(m_jobs.begin());
        m_busy = true;
        lock.unlock();
        if (j.commit) {
            expert_pages_commit_ranges(j.ranges);
        } else {
            expert_pages_drop_ranges(j.ranges);
        }
        lock.lock();
        m_busy = false;
        m_drops -= j.commit ? 0 : 1;
        m_done.notify_all();
    }
}
