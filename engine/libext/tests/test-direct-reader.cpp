// The reader against injected failures: EINTR, short reads, EINVAL from
// direct I/O, file systems that refuse O_DIRECT, the file's tail, unaligned
// spans and a full handle table.

#include "direct-reader.h"
#include "fake-sys.h"
#include "handle-table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A file on the build tree's disk (tmpfs would refuse O_DIRECT outright).
class reader_file : public ::testing::Test {
protected:
    // Each test gets a fresh file under the build directory, its name carrying the process id so
    // that two runs at once don't share it. The open hook is installed last, after the bytes are
    // on disk.
    void SetUp() override {
        path = std::string(CORVANE_BUILD_DIR) + "/libext-reader-" + std::to_string(getpid()) + ".bin";
        // 1 MiB plus 1234 bytes, so the file ends inside a block and the tail test has a partial
        // one to read.
        bytes.resize(1024 * 1024 + 1234);
        uint32_t x = 12345;
        for (uint8_t & b : bytes) {
            // A fixed seed gives the same bytes on each run, and their irregular pattern lets
            // memcmp catch data read from a wrong offset.
            x = x * 1664525u + 1013904223u;
            b = (uint8_t) (x >> 24);
        }
        std::ofstream(path, std::ios::binary).write((const char *) bytes.data(), (std::streamsize) bytes.size());
        sys.open = [this](const char * p, int flags) {
            // The flag is looked up at each open, so a test can change it between two opens.
            if ((flags & O_DIRECT) && refuse_direct_open) {
                errno = EINVAL;
                return -1;
            }
            const int fd = sys_io_real().open_fn(p, flags);
            if (fd >= 0 && (flags & O_DIRECT)) {
                // Remembered so that a pread hook, which sees only a descriptor, can fail direct
                // reads and let buffered ones through.
                direct_fds.insert(fd);
            }
            return fd;
        };
    }
    void TearDown() override { std::remove(path.c_str()); }

    struct aligned_buffer {
        void * p = nullptr;
        // Direct I/O needs an aligned destination. The 0xAA fill keeps bytes that no read reached
        // from passing as zeros from the file.
        explicit aligned_buffer(size_t n) { EXPECT_EQ(posix_memalign(&p, READ_ALIGN, n), 0); std::memset(p, 0xAA, n); }
        ~aligned_buffer() { std::free(p); }
    };

    std::string path;
    std::vector<uint8_t> bytes;
    fake_sys sys;
    std::set<int> direct_fds;
    bool refuse_direct_open = false;
};

TEST_F(reader_file, direct_reads_survive_eintr_short_reads_and_einval) {
    struct row {
        const char * what;
        std::function<ssize_t(int, void *, size_t, off_t)> pread;
    };
    // Shared by the rows' hooks through reference capture and set back to 0 per row, because the
    // hooks tell the probe from later reads by this count.
    int calls = 0;
    const row rows[] = {
        { "eintr first", [&](int fd, void * b, size_t n, off_t o) -> ssize_t {
              if (calls++ == 1) { errno = EINTR; return -1; } // call 0 is the probe
              return sys_io_real().pread_fn(fd, b, n, o); } },
        { "short reads", [&](int fd, void * b, size_t n, off_t o) -> ssize_t {
              // At most 8192 bytes a call, so the 256 KiB block takes at least 32 reads, each
              // going on where the last one stopped.
              return sys_io_real().pread_fn(fd, b, std::min<size_t>(n, 8192), o); } },
        { "einval on direct", [&](int fd, void * b, size_t n, off_t o) -> ssize_t {
              // The && counts reads on direct handles only: the first, the probe, passes, later
              // ones fail, and the fallback handle is never refused.
              if (direct_fds.count(fd) && calls++ > 0) { errno = EINVAL; return -1; }
              return sys_io_real().pread_fn(fd, b, n, o); } },
        { "odd short reads", [&](int fd, void * b, size_t n, off_t o) -> ssize_t {
              // after the probe, O_DIRECT ends up unaligned and refuses: the buffered handle finishes
              return sys_io_real().pread_fn(fd, b, calls++ == 0 ? n : std::min<size_t>(n, 5000), o); } },
    };
    for (const row & r : rows) {
        calls = 0;
        sys.pread = r.pread;
        const probed_handle h = direct_reader_open_probed(path.c_str());
        const int32_t fallback = direct_reader_open_buffered(path.c_str());
        ASSERT_GT(h.slot, 0) << r.what;
        EXPECT_TRUE(h.passed) << r.what;
        aligned_buffer buf(256 * 1024);
        const uint64_t off = 64 * 1024, len = 256 * 1024;
        EXPECT_EQ(direct_reader_read_block(h.slot, fallback, bytes.size(), buf.p, off, len, len), len) << r.what;
        EXPECT_EQ(std::memcmp(buf.p, bytes.data() + off, len), 0) << r.what;
        handle_table_close(h.slot);
        handle_table_close(fallback);
        // Later reads go to the real call again, and no hook that refers to the local counter
        // outlives the row.
        sys.pread = nullptr;
    }
}

TEST_F(reader_file, a_file_system_without_direct_io_falls_back_to_buffered_handles) {
    refuse_direct_open = true;
    const probed_handle h = direct_reader_open_probed(path.c_str());
    ASSERT_GT(h.slot, 0);
    EXPECT_FALSE(h.passed);
    aligned_buffer buf(8192);
    // With -1 as fallback, the slot from the refused probe has to deliver all the bytes by itself.
    EXPECT_EQ(direct_reader_read_block(h.slot, -1, bytes.size(), buf.p, 4096, 8192, 8192), 8192u);
    EXPECT_EQ(std::memcmp(buf.p, bytes.data() + 4096, 8192), 0);
    handle_table_close(h.slot);

    refuse_direct_open = false;
    // Direct opens are let through again, so this time it is the probe's read that fails, not the
    // open.
    sys.pread = [&](int, void *, size_t, off_t) -> ssize_t { errno = EIO; return -1; };
    const probed_handle failed_probe = direct_reader_open_probed(path.c_str());
    EXPECT_GT(failed_probe.slot, 0);
    EXPECT_FALSE(failed_probe.passed) << "a failed probe read gives a buffered handle";
    handle_table_close(failed_probe.slot);
}

TEST_F(reader_file, tail_and_unaligned_spans_arrive_whole) {
    const probed_handle h = direct_reader_open_probed(path.c_str());
    const int32_t fallback = direct_reader_open_buffered(path.c_str());
    // Without a working direct handle the rows below would not exercise direct reads, so the test
    // stops here.
    ASSERT_TRUE(h.passed);
    const uint64_t size = bytes.size();
    struct row { uint64_t off, aligned_len, wanted; };
    const row rows[] = {
        { 1024 * 1024, 8192, size - 1024 * 1024 },   // the last 1234 bytes: past the last whole block
        { 4096 + 100, 0, 70000 },                    // unaligned start: bounce buffer
        { size - 10, 0, 10 },                        // unaligned inside the tail block
    };
    for (const row & r : rows) {
        aligned_buffer buf(128 * 1024);
        // The result counts wanted bytes, not requested ones: the first row asks for 8192 at
        // offset 1048576, where only 1234 remain, and must return 1234.
        EXPECT_EQ(direct_reader_read_block(h.slot, fallback, size, buf.p, r.off, r.aligned_len, r.wanted), r.wanted)
            << r.off;
        EXPECT_EQ(std::memcmp(buf.p, bytes.data() + r.off, r.wanted), 0) << r.off;
    }
    aligned_buffer buf(4096);
    EXPECT_EQ(direct_reader_read_block(-1, -1, size, buf.p, 0, 4096, 4096), 0u) << "no handle, no bytes";
    handle_table_close(h.slot);
    handle_table_close(fallback);
    direct_reader_free_bounce();
}

TEST(libext_handle_table, hands_out_slots_1_to_63_only) {
    std::vector<int32_t> slots;
    // Filling all 63 slots needs an empty table, so tests that ran earlier in this process must
    // have closed their handles.
    for (int i = 0; i < 63; ++i) {
        const int32_t s = handle_table_store(::open("/dev/null", O_RDONLY));
        ASSERT_GE(s, 1);
        ASSERT_LE(s, 63);
        slots.push_back(s);
    }
    const int fd = ::open("/dev/null", O_RDONLY);
    EXPECT_EQ(handle_table_store(fd), -1);
    // fcntl fails on a closed descriptor, which shows that the store takes ownership even when it
    // returns -1.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the 64th handle is closed at once";
    for (int32_t s : slots) {
        handle_table_close(s);
    }
    EXPECT_EQ(handle_table_fd(slots[0]), -1);
    // 0 and 64 lie just outside the valid slots 1 to 63; closing them must be harmless.
    handle_table_close(0);
    handle_table_close(64);
}

// With stdin closed, open() hands out descriptor 0; the table cannot hold it
// but must not leak it either.
TEST(libext_handle_table, descriptor_0_is_refused_and_closed) {
    // A copy of the real stdin, put back at the end, since the store closes descriptor 0.
    const int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(::dup2(::open("/dev/null", O_RDONLY), 0), 0);
    EXPECT_EQ(handle_table_store(0), -1);
    EXPECT_EQ(::fcntl(0, F_GETFD), -1) << "descriptor 0 is closed";
    ::dup2(saved, 0);
    ::close(saved);
}

} // namespace
