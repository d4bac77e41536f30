// Remapped expert pages: reads cover only pages no neighbour holds, and
// evicting one expert keeps a page it shares with a resident neighbour.

#include "expert-pages.h"
#include "fake-sys.h"
#include "read-list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>
#include <sys/mman.h>

namespace {

constexpr uint64_t PAGE = 4096;

// A stand-in for a file view: anonymous memory whose "file offset" is the
// distance from its base.
struct fake_view {
    uint8_t * base = nullptr;
    size_t size;
    explicit fake_view(size_t n) : size(n) {
        base = (uint8_t *) mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    ~fake_view() { munmap(base, size); }
};

// Stands in for the direct read of a span: every byte holds its page number + 1.
void fill(const fake_view & v, page_span s) {
    for (uint64_t p = s.file_offset; p < s.file_offset + s.len; p += PAGE) {
        std::memset(v.base + p, (int) (p / PAGE + 1), PAGE);
    }
}

bool page_holds_data(const fake_view & v, uint64_t page_offset) {
    return v.base[page_offset] == (uint8_t) (page_offset / PAGE + 1);
}

TEST(libext_expert_pages, a_shared_boundary_page_survives_its_neighbours_eviction) {
    fake_view view(64 * PAGE);
    expert_tensor_pages t;
    // Tensor at 100 bytes past page 1, experts of 1.5 pages: expert 0 ends
    // and expert 1 begins inside page 2.
    const uint64_t slice = PAGE + PAGE / 2;
    expert_pages_init(t, view.base, PAGE + 100, 8 * slice, slice);
    ASSERT_TRUE(expert_pages_remap(t, -1));
    EXPECT_EQ(t.page_lo, 2 * PAGE) << "the tensor's partial first page stays file-backed";

    // Expert 0 covers page 2 (whole pages only), expert 1 pages 2-4, expert 2 pages 4-5.
    const page_span e1 = expert_pages_claim(t, 1);
    EXPECT_EQ(e1.file_offset, 2 * PAGE);
    EXPECT_EQ(e1.len, 3 * PAGE);
    fill(view, e1);
    const page_span e0 = expert_pages_claim(t, 0);
    EXPECT_EQ(e0.len, 0u) << "expert 0's only whole page is already resident for expert 1";
    const page_span e2 = expert_pages_claim(t, 2);
    EXPECT_EQ(e2.file_offset, 5 * PAGE) << "page 4 is shared with resident expert 1";
    EXPECT_EQ(e2.len, 1 * PAGE);
    fill(view, e2);

    expert_pages_release(t, 1, -1);
    EXPECT_TRUE(page_holds_data(view, 2 * PAGE)) << "still needed by expert 0";
    EXPECT_EQ(view.base[3 * PAGE], 0) << "only expert 1 needed page 3";
    EXPECT_TRUE(page_holds_data(view, 4 * PAGE)) << "still needed by expert 2";
    expert_pages_release(t, 0, -1);
    EXPECT_EQ(view.base[2 * PAGE], 0);
    EXPECT_TRUE(page_holds_data(view, 4 * PAGE));
    expert_pages_release(t, 2, 0xFF);
    EXPECT_EQ(view.base[4 * PAGE], 0xFF) << "poison mode refills instead of dropping";
    EXPECT_EQ(expert_pages_resident_bytes(t), 0u);
}

// Evictions of a pass wait until its reads are out. A page freed and then
// claimed again in that pass is being read into for its new expert, so the
// flush must leave it; pages still free go, neighbouring runs joined, all in
// one batch where the kernel takes it and one call per run where it does not.
TEST(libext_expert_pages, deferred_drops_spare_pages_claimed_again_before_the_flush) {
    for (const bool batch_refused : { false, true }) {
        SCOPED_TRACE(batch_refused ? "one call per run" : "one batch");
        fake_view view(64 * PAGE);
        expert_tensor_pages t;
        const uint64_t slice = PAGE + PAGE / 2; // as above: experts 1 (pages 2-4), 2 (4-5), 3 (5-7)
        expert_pages_init(t, view.base, PAGE + 100, 8 * slice, slice);
        ASSERT_TRUE(expert_pages_remap(t, -1));
        for (uint32_t id : { 1u, 2u, 3u }) {
            fill(view, expert_pages_claim(t, id));
        }
        int calls = 0, batches = 0;
        size_t batched_ranges = 0;
        fake_sys sys;
        sys.madvise = [&](void * a, size_t n, int advice) {
            calls += 1;
            return sys_io_real().madvise_fn(a, n, advice);
        };
        sys.madvise_ranges = [&](const iovec * r, size_t n, int advice) {
            if (batch_refused) {
                return -1;
            }
            batches += 1;
            batched_ranges += n;
            return sys_io_real().madvise_ranges_fn(r, n, advice);
        };
        expert_pages_defer_drops(true);
        expert_pages_release(t, 1, -1);
        expert_pages_release(t, 2, -1); // frees page 5 too: its other holder, 3, follows
        expert_pages_release(t, 3, -1);
        EXPECT_EQ(calls + batches, 0) << "nothing is dropped while deferred";
        EXPECT_TRUE(page_holds_data(view, 3 * PAGE));
        const page_span again = expert_pages_claim(t, 2); // the pass takes expert 2 back
        EXPECT_EQ(again.file_offset, 4 * PAGE);
        EXPECT_EQ(again.len, 2 * PAGE);
        fill(view, again); // stands in for its read, in flight at the flush
        expert_pages_flush_drops();
        EXPECT_TRUE(page_holds_data(view, 4 * PAGE) && page_holds_data(view, 5 * PAGE)) << "claimed again";
        for (uint64_t p : { 2u, 3u, 6u, 7u }) {
            EXPECT_EQ(view.base[p * PAGE], 0) << "page " << p << " had no holder left";
        }
        if (batch_refused) {
            EXPECT_EQ(calls, 2) << "pages 2-3 and 6-7, each run once";
        } else {
            EXPECT_EQ(batches, 1);
            EXPECT_EQ(batched_ranges, 2u) << "pages 2-3 and 6-7";
            EXPECT_EQ(calls, 0);
        }
        expert_pages_release(t, 2, -1);
        EXPECT_EQ(view.base[4 * PAGE], 0) << "no longer deferred after the flush";
        EXPECT_EQ(expert_pages_resident_bytes(t), 0u);
    }
}

// Pages a pass's evictions free are moved under the pages its claims must
// read, before the reads go out: the claimed expert then reads into memory
// that was already there (it shows the evicted expert's old bytes), the
// evicted range is left empty, and the flush has nothing left to drop. A
// refused move leaves the claim to fault fresh pages and the flush drops the
// spares as before.
TEST(libext_expert_pages, evicted_pages_are_moved_under_the_next_claims) {
    struct move_case {
        const char * what;
        int refusal;           // what every move of more than `refused_above` pages returns
        uint64_t refused_above;
        uint64_t maps_now;     // mappings the fake kernel reports (limit 65530)
        uint64_t moved_pages, calls;
    };
    const move_case cases[] = {
        { "one call", 0, 0, 100, 4, 1 },
        { "spanning two mappings: halved", -EFAULT, 2, 100, 4, 3 },
        { "refused", -ENOMEM, 0, 100, 0, 1 },
        { "unknown to the kernel", -EINVAL, 0, 100, 0, 1 },
        { "mappings near the limit", 0, 0, 40000, 0, 0 },
    };
    for (const move_case & c : cases) {
        SCOPED_TRACE(c.what);
        fake_view view(64 * PAGE);
        expert_tensor_pages t;
        // Page-aligned experts of four pages: expert k holds pages 2+4k .. 5+4k.
        expert_pages_init(t, view.base, 2 * PAGE, 8 * 4 * PAGE, 4 * PAGE);
        ASSERT_TRUE(expert_pages_remap(t, -1));
        expert_pages_set_moving(true);
        fake_sys sys;
        uint64_t calls = 0, dropped = 0;
        sys.move_pages = [&](void * from, void * to, size_t len) {
            calls += 1;
            if (c.refusal != 0 && len > c.refused_above * PAGE) {
                return c.refusal;
            }
            return sys_io_real().move_pages_fn(from, to, len);
        };
        sys.map_count = [&](uint64_t * count, uint64_t * limit) {
            *count = c.maps_now;
            *limit = 65530;
            return 0;
        };
        sys.madvise_ranges = [&](const iovec * r, size_t n, int advice) {
            for (size_t i = 0; i < n; ++i) {
                dropped += r[i].iov_len / PAGE;
            }
            return sys_io_real().madvise_ranges_fn(r, n, advice);
        };
        fill(view, expert_pages_claim(t, 0));
        fill(view, expert_pages_claim(t, 1));

        expert_pages_defer_drops(true);
        expert_pages_release(t, 0, -1); // evicted: pages 2-5 are spare
        const page_span e2 = expert_pages_claim(t, 2);
        ASSERT_EQ(e2.len, 4 * PAGE);
        page_move_tally tally;
        expert_pages_move_spares(tally);
        EXPECT_EQ(tally.bytes, c.moved_pages * PAGE);
        EXPECT_EQ(tally.calls, c.calls);
        EXPECT_EQ(calls, c.calls);
        if (c.moved_pages > 0) {
            EXPECT_EQ(view.base[10 * PAGE], 3) << "expert 2 reads into expert 0's old pages";
            EXPECT_EQ(view.base[2 * PAGE], 0) << "expert 0's range is left empty";
        } else {
            EXPECT_EQ(view.base[10 * PAGE], 0) << "expert 2 reads into fresh pages";
            EXPECT_TRUE(page_holds_data(view, 2 * PAGE)) << "the spares wait for the flush";
        }
        EXPECT_TRUE(page_holds_data(view, 6 * PAGE)) << "resident expert 1 is untouched";
        fill(view, e2); // its read
        expert_pages_flush_drops();
        EXPECT_EQ(dropped, 4 - c.moved_pages) << "only unmoved spares are dropped";
        EXPECT_EQ(view.base[2 * PAGE], 0);
        EXPECT_TRUE(page_holds_data(view, 10 * PAGE) && page_holds_data(view, 13 * PAGE));
        EXPECT_TRUE(page_holds_data(view, 6 * PAGE));

        // A later pass moves again unless the mappings or the kernel stopped it for good.
        calls = 0;
        expert_pages_defer_drops(true);
        expert_pages_release(t, 1, -1);
        const page_span e3 = expert_pages_claim(t, 3);
        expert_pages_move_spares(tally);
        fill(view, e3);
        expert_pages_flush_drops();
        EXPECT_EQ(calls > 0, c.maps_now < 30000 && c.refusal != -EINVAL) << "moving goes on";
        EXPECT_TRUE(page_holds_data(view, 14 * PAGE) && page_holds_data(view, 17 * PAGE));
        expert_pages_set_moving(false);
    }
}

// Only pages still free move: a page freed and claimed again in the pass
// stays where it is, and a claimed page that already has memory behind it
// takes nothing.
TEST(libext_expert_pages, pages_claimed_again_are_not_moved) {
    fake_view view(64 * PAGE);
    expert_tensor_pages t;
    const uint64_t slice = PAGE + PAGE / 2; // experts 1 (pages 2-4), 2 (4-5), 3 (5-7), 4 (7-8)
    expert_pages_init(t, view.base, PAGE + 100, 8 * slice, slice);
    ASSERT_TRUE(expert_pages_remap(t, -1));
    expert_pages_set_moving(true);
    for (uint32_t id : { 1u, 2u, 3u }) {
        fill(view, expert_pages_claim(t, id));
    }
    std::vector<std::pair<uint64_t, uint64_t>> moves; // (from page, pages)
    fake_sys sys;
    sys.move_pages = [&](void * from, void * to, size_t len) {
        moves.emplace_back(((uint8_t *) from - view.base) / PAGE, len / PAGE);
        return sys_io_real().move_pages_fn(from, to, len);
    };
    expert_pages_defer_drops(true);
    expert_pages_release(t, 1, -1); // pages 2-3 free; 4 still held by expert 2
    expert_pages_release(t, 3, -1); // pages 6-7 free; 5 still held by expert 2
    const page_span back = expert_pages_claim(t, 1); // the pass takes expert 1 back: 2-3 are claimed again
    EXPECT_EQ(back.len, 2 * PAGE);
    const page_span e4 = expert_pages_claim(t, 4); // page 7 (still backed) and page 8 (nothing behind it)
    EXPECT_EQ(e4.file_offset, 7 * PAGE);
    EXPECT_EQ(e4.len, 2 * PAGE);
    page_move_tally tally;
    expert_pages_move_spares(tally);
    ASSERT_EQ(moves.size(), 1u) << "only page 8 has nothing behind it";
    EXPECT_EQ(moves[0].first, 6u) << "the one page still free, not expert 1's claimed ones";
    EXPECT_EQ(moves[0].second, 1u);
    expert_pages_flush_drops();
    for (uint64_t p : { 2u, 3u, 4u, 5u, 7u }) {
        EXPECT_TRUE(page_holds_data(view, p * PAGE)) << "page " << p << " is held";
    }
    EXPECT_EQ(view.base[6 * PAGE], 0) << "moved away";
    expert_pages_set_moving(false);
}

// Two neighbours that share a boundary page: the second claim skips that
// page, and the two spans join into one request that reads it once.
TEST(libext_read_list, neighbours_sharing_a_page_are_read_in_one_request) {
    fake_view view(64 * PAGE);
    expert_tensor_pages t;
    const uint64_t slice = PAGE + PAGE / 2;
    expert_pages_init(t, view.base, PAGE + 100, 8 * slice, slice);
    ASSERT_TRUE(expert_pages_remap(t, -1));
    std::vector<read_entry> list;
    for (uint32_t id : { 3u, 2u, 6u }) { // out of order; 6 is apart from 2 and 3
        const page_span s = expert_pages_claim(t, id);
        read_list_add(list, view.base + s.file_offset, s.file_offset, s.len, s.len, 1 << 20);
    }
    read_list_coalesce(list);
    ASSERT_EQ(list.size(), 2u);
    const uint64_t lo2 = (PAGE + 100 + 2 * slice) / PAGE * PAGE;
    const uint64_t hi3 = (PAGE + 100 + 4 * slice + PAGE - 1) / PAGE * PAGE;
    EXPECT_EQ(list[0].offset, lo2);
    EXPECT_EQ(list[0].len, hi3 - lo2) << "experts 2 and 3 and their shared page, once";
    EXPECT_EQ(list[0].dst, view.base + lo2);
    EXPECT_GT(list[1].offset, list[0].offset + list[0].len) << "expert 6 is not joined across a gap";
}

TEST(libext_read_list, long_spans_are_cut_into_requests_and_a_short_tail_stays_last) {
    std::vector<read_entry> list;
    uint8_t * d = (uint8_t *) 0x100000;
    read_list_add(list, d + 300 * 1024, 300 * 1024, 100 * 1024, 100 * 1024, 1 << 20);
    read_list_add(list, d, 0, 300 * 1024, 300 * 1024, 1 << 20);
    read_list_add(list, d + 400 * 1024, 400 * 1024, 8 * 1024, 5000, 1 << 20); // the file ends inside
    read_list_coalesce(list, 128 * 1024);
    // 0..400 KiB joined, cut at 128 KiB; the tail joins as the last piece.
    ASSERT_EQ(list.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i].offset, i * 128 * 1024);
        EXPECT_EQ(list[i].len, 128u * 1024);
        EXPECT_EQ(list[i].dst, d + i * 128 * 1024);
    }
    EXPECT_EQ(list[3].offset, 384u * 1024);
    EXPECT_EQ(list[3].len, 24u * 1024);
    EXPECT_EQ(list[3].wanted, 16u * 1024 + 5000) << "the short tail keeps its wanted count";
    read_list_add(list, d + 500 * 1024, 500 * 1024, 4096, 4096, 1 << 20);
    read_list_coalesce(list, 128 * 1024);
    EXPECT_EQ(list.back().offset, 500u * 1024) << "nothing joins after a short tail";
}

// Giving a tensor back to its file must not leave empty pages under the
// model: when the file cannot be mapped again, its bytes are read in.
TEST(libext_expert_pages, restore_without_a_mapping_reads_the_file_in) {
    const std::string path = std::string(CORVANE_BUILD_DIR) + "/libext-restore-" + std::to_string(getpid()) + ".bin";
    std::vector<uint8_t> bytes(16 * PAGE);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = (uint8_t) (i * 7 + i / PAGE);
    }
    std::ofstream(path, std::ios::binary).write((const char *) bytes.data(), (std::streamsize) bytes.size());
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto * view = (uint8_t *) mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(view, MAP_FAILED);

    expert_tensor_pages t;
    expert_pages_init(t, view, PAGE + 10, 12 * PAGE, 3 * PAGE);
    ASSERT_TRUE(expert_pages_remap(t, 0xAB));
    {
        fake_sys sys;
        sys.fail_mmap = true;
        EXPECT_TRUE(expert_pages_restore(t, fd));
    }
    EXPECT_FALSE(t.remapped);
    EXPECT_EQ(std::memcmp(view, bytes.data(), bytes.size()), 0) << "the model reads its own weights again";

    munmap(view, bytes.size());
    ::close(fd);
    std::remove(path.c_str());
}

} // namespace
