// The stream's threads, also under ThreadSanitizer: the reader pool draining
// one list with eight threads, and the peek call reading the statistics from
// another thread while a streamed decode reads and evicts experts.

#include "direct-reader.h"
#include "handle-table.h"
#include "stream-run.h"
#include "worker-pools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace stream_run;

TEST(libext_stream_threads, reader_pool_reads_every_entry_once) {
    const std::string path = std::string(CORVANE_BUILD_DIR) + "/libext-pool-" + std::to_string(getpid()) + ".bin";
    constexpr uint64_t entry = 16 * 1024, entries = 96;
    std::vector<uint8_t> bytes(entry * entries);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = (uint8_t) (i * 131 + i / 4096);
    }
    std::ofstream(path, std::ios::binary).write((const char *) bytes.data(), (std::streamsize) bytes.size());

    int32_t slots[READER_THREADS];
    for (int32_t & s : slots) {
        s = direct_reader_open_probed(path.c_str()).slot;
        ASSERT_GT(s, 0);
    }
    const int32_t fallback = direct_reader_open_buffered(path.c_str());
    void * dst = nullptr;
    ASSERT_EQ(posix_memalign(&dst, READ_ALIGN, bytes.size()), 0);
    reader_pool pool;
    pool.start(slots, fallback, bytes.size());
    for (int round = 0; round < 3; ++round) {
        std::memset(dst, 0, bytes.size());
        std::vector<read_entry> list;
        for (uint64_t k = 0; k < entries; ++k) {
            list.push_back({ (uint8_t *) dst + k * entry, k * entry, entry, entry });
        }
        EXPECT_EQ(pool.run(list), bytes.size());
        for (const read_entry & e : list) {
            EXPECT_EQ(e.arrived, entry);
        }
        EXPECT_EQ(std::memcmp(dst, bytes.data(), bytes.size()), 0) << "round " << round;
    }
    pool.stop();
    std::free(dst);
    for (int32_t s : slots) {
        handle_table_close(s);
    }
    handle_table_close(fallback);
    std::remove(path.c_str());
}

TEST(libext_stream_threads, peek_during_a_streamed_decode) {
    std::atomic<bool> done{false};
    std::atomic<int> peeks{0};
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
    done = true;
    peeker.join();
    EXPECT_GT(r.stats.experts_read, 0u);
    EXPECT_GT(peeks.load(), 0);
}

} // namespace
