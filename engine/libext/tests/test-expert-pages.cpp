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

TEST(libext_read_list, large_reads_split_in_halves_unless_they_pass_the_end) {
    std::vector<read_entry> list;
    uint8_t * d = (uint8_t *) 0x100000;
    read_list_add(list, d, 0x40000, 64 * 1024, 64 * 1024, 1 << 20);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].len, 32u * 1024);
    EXPECT_EQ(list[1].offset, 0x40000u + 32 * 1024);
    EXPECT_EQ(list[1].dst, d + 32 * 1024);

    list.clear();
    read_list_add(list, d, (1 << 20) - 32 * 1024, 64 * 1024, 40 * 1024, 1 << 20);
    EXPECT_EQ(list.size(), 1u) << "a read past the end of the file stays whole";

    list.clear();
    read_list_add(list, d, 0, 76 * 1024, 76 * 1024, 1 << 20);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].len, 36u * 1024) << "halves round down to whole pages";
    EXPECT_EQ(list[1].len, 40u * 1024);

    read_list_add(list, d, 4096, 4096, 4096, 1 << 20);
    read_list_sort(list);
    EXPECT_EQ(list[0].offset, 0u);
    EXPECT_EQ(list[1].offset, 4096u);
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
