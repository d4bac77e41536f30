// The stream's threads, also under ThreadSanitizer: the read queue on both
// engines, reads finishing out of order, and the peek call reading the statistics from
// another thread while a streamed decode reads and evicts experts.

#include "direct-reader.h"
#include "fake-ring.h"
#include "handle-table.h"
#include "stream-run.h"
#include "read-queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace stream_run;

// A file of distinct bytes and the handles the read queue needs.
struct queue_file {
    // The process id keeps test processes running side by side apart; within one process the name
    // repeats, so the destructor removes the file before the next test writes its own.
    std::string path = std::string(CORVANE_BUILD_DIR) + "/libext-queue-" + std::to_string(getpid()) + ".bin";
    std::vector<uint8_t> bytes;
    int32_t slots[READER_HANDLES] = {};
    int32_t fallback = -1;
    bool all_passed = true;

    explicit queue_file(size_t size) : bytes(size) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            // A multiple of 131 alone would repeat every 256 bytes and make all 4 KiB pages alike.
            // Adding the page number shifts each page: byte 0 is 0, byte 4096 is 1.
            bytes[i] = (uint8_t) (i * 131 + i / 4096);
        }
        std::ofstream(path, std::ios::binary).write((const char *) bytes.data(), (std::streamsize) bytes.size());
        for (int32_t & s : slots) {
            const probed_handle h = direct_reader_open_probed(path.c_str());
            s = h.slot;
            // One refused probe is enough to clear this for the whole set; the tests hand it to
            // the queue's start along with the handles.
            all_passed = all_passed && h.passed;
        }
        fallback = direct_reader_open_buffered(path.c_str());
    }
    // Tests declare the file before the queue, so the queue is stopped and destroyed before its
    // handles are closed here.
    ~queue_file() {
        for (int32_t s : slots) {
            handle_table_close(s);
        }
        handle_table_close(fallback);
        std::remove(path.c_str());
    }
};

struct engine_case {
    const char * name;
    // False leaves the choice to the queue, which may still settle on the pool.
    bool force_pool;
};

class read_queue_engines : public ::testing::TestWithParam<engine_case> {};

TEST_P(read_queue_engines, reads_every_entry_once) {
    constexpr uint64_t entry = 16 * 1024, entries = 96;
    queue_file f(entry * entries);
    ASSERT_GT(f.slots[0], 0);
    read_queue_force_pool(GetParam().force_pool);
    void * dst = nullptr;
    ASSERT_EQ(posix_memalign(&dst, READ_ALIGN, f.bytes.size()), 0);
    read_queue q;
    q.start(f.slots, f.fallback, f.bytes.size(), f.all_passed);
    // Nothing is asserted about the engine in the remaining case, because the kernel may not allow
    // io_uring.
    if (GetParam().force_pool || !f.all_passed) {
        EXPECT_EQ(q.kind(), READ_ENGINE_POOL);
    }
    for (int round = 0; round < 3; ++round) {
        // Clearing the buffer keeps the bytes of the round before from passing for a fresh read.
        std::memset(dst, 0, f.bytes.size());
        std::vector<read_entry> list;
        for (uint64_t k = 0; k < entries; ++k) {
            // File offset and buffer offset are the same, so one comparison checks the whole file:
            // entry 2 goes from offset 32768 to dst + 32768.
            list.push_back({ (uint8_t *) dst + k * entry, k * entry, entry, entry });
        }
        EXPECT_EQ(q.run(list), f.bytes.size());
        for (const read_entry & e : list) {
            EXPECT_EQ(e.arrived, entry);
        }
        EXPECT_EQ(std::memcmp(dst, f.bytes.data(), f.bytes.size()), 0) << "round " << round;
    }
    q.stop();
    read_queue_force_pool(false);
    std::free(dst);
}

INSTANTIATE_TEST_SUITE_P(libext, read_queue_engines,
                         ::testing::Values(engine_case{ "io_uring_where_allowed", false }, engine_case{ "pool", true }),
                         [](const auto & p) { return std::string(p.param.name); });

// Reads finish in any order: waiting for one range must not wait for an
// earlier read that is still held, and that read must still land.
TEST(libext_stream_threads, a_range_is_ready_while_an_earlier_read_is_still_out) {
    constexpr uint64_t entry = 16 * 1024, entries = 8;
    queue_file f(entry * entries);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    fake_sys sys; // the pool, whose reads the fake sees
    sys.pread = [&](int fd, void * buf, size_t n, off_t off) -> ssize_t {
        // Only the read at offset 0 blocks. The lock ends with this block, so the real reads run
        // without it.
        if (off == 0) {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return release; });
        }
        return sys_io_real().pread_fn(fd, buf, n, off);
    };
    void * dst = nullptr;
    ASSERT_EQ(posix_memalign(&dst, READ_ALIGN, f.bytes.size()), 0);
    std::memset(dst, 0, f.bytes.size());
    read_queue q;
    q.start(f.slots, f.fallback, f.bytes.size(), f.all_passed);
    EXPECT_EQ(q.kind(), READ_ENGINE_POOL);
    std::vector<read_entry> list;
    for (uint64_t k = 0; k < entries; ++k) {
        list.push_back({ (uint8_t *) dst + k * entry, k * entry, entry, entry });
    }
    q.submit(list);
    // The range begins at 16384, just past the held entry. This same thread sets the release
    // further down, so a wait that included entry 0 would never return.
    q.wait_range(entry, entry * entries);
    EXPECT_EQ(std::memcmp((uint8_t *) dst + entry, f.bytes.data() + entry, f.bytes.size() - entry), 0);
    EXPECT_EQ(list[0].arrived, 0u) << "the held read is still out";
    {
        std::lock_guard<std::mutex> lock(m);
        // Set under the mutex, so the held reader cannot miss the wake-up between testing the flag
        // and going to sleep.
        release = true;
    }
    cv.notify_all();
    // The total covers the entries already waited for as well: 8 times 16384 is 131072 bytes.
    EXPECT_EQ(q.wait_all(), f.bytes.size());
    EXPECT_EQ(std::memcmp(dst, f.bytes.data(), f.bytes.size()), 0);
    q.stop();
    std::free(dst);
}

// A ring that fails with reads still out: those reads may land later, so
// they must not be read again into the pages they still hold. Each case lets
// a different number of reads complete before the failure.
TEST(libext_stream_threads, a_failed_ring_leaves_its_late_reads_no_published_page) {
    constexpr uint64_t entry = 16 * 1024, entries = 12;
    // Of the 12 queued reads these leave 12, 9 and 1 still out when the ring fails.
    for (const int before_failure : { 0, 3, 11 }) {
        SCOPED_TRACE("reads completed before the failure: " + std::to_string(before_failure));
        queue_file f(entry * entries);
        fake_sys sys;
        fake_ring ring(sys);
        ring.reaps_before_failure = before_failure;
        const size_t size = f.bytes.size();
        void * dst = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(dst, MAP_FAILED);
        read_queue q;
        // Passing true instead of the probe result keeps the ring engine in use even where the
        // file system refuses direct reads.
        q.start(f.slots, f.fallback, size, true);
        ASSERT_EQ(q.kind(), READ_ENGINE_URING);
        // The first round meets the failure; the second shows that the same queue still delivers
        // every byte without the ring, which is why the queued count stays at 12 and not 24.
        for (int round = 0; round < 2; ++round) {
            std::memset(dst, 0, size);
            std::vector<read_entry> list;
            for (uint64_t k = 0; k < entries; ++k) {
                list.push_back({ (uint8_t *) dst + k * entry, k * entry, entry, entry });
            }
            EXPECT_EQ(q.run(list), size) << "round " << round;
            // Late reads land after run has returned and before the comparison, so one that still
            // reached a page of dst would show up as 0xEE bytes.
            ring.land_late(0xEE);
            EXPECT_EQ(std::memcmp(dst, f.bytes.data(), size), 0) << "round " << round;
        }
        q.stop();
        EXPECT_EQ(ring.queued, (int) entries) << "the failed ring is not used again";
        EXPECT_EQ(ring.cancels, 1);
        ::munmap(dst, size);
    }
}

TEST(libext_stream_threads, peek_during_a_streamed_decode) {
    std::atomic<bool> done{false};
    std::atomic<int> peeks{0};
    // The peeker starts before the run opens its stream, so the lower bound on the pool size has
    // to hold without an active stream too.
    std::thread peeker([&] {
        while (!done.load()) {
            moe_stream_stats s{};
            moe_stream_peek_stats(&s);
            EXPECT_GE(s.pool_mib, 204.0);
            peeks += 1;
        }
    });
    run_options o;
    o.stream = true;
    o.budget = 4 * 48 * 1024; // four slabs: every layer evicts
    o.prompt = 8;
    o.steps = 2;
    const run_result r = run_model(model_path("libext-moe-f32"), o);
    // The flag must be set before the join, or the peeker would loop forever and the join never
    // return.
    done = true;
    peeker.join();
    EXPECT_GT(r.stats.experts_read, 0u);
    EXPECT_GT(peeks.load(), 0);
}

} // namespace
