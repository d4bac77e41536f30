// Opening and closing without a model: result codes, the bound-only state
// and the statistics that read as zeros.

#include "fake-sys.h"
#include "moe-stream.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TEST(libext_stream_lifecycle, open_results_and_the_statistics_of_a_bound_stream) {
    const std::string path = std::string(CORVANE_BUILD_DIR) + "/libext-life-" + std::to_string(getpid()) + ".bin";
    std::vector<char> bytes(64 * 1024, 'x');
    std::ofstream(path, std::ios::binary).write(bytes.data(), (std::streamsize) bytes.size());

    EXPECT_EQ(moe_stream_open(nullptr, 1), -1);
    EXPECT_EQ(moe_stream_open("", 1), -1);
    EXPECT_EQ(moe_stream_open((path + ".missing").c_str(), 1), -2);
    EXPECT_EQ(moe_stream_open(path.c_str(), 1), -4) << "streaming needs a registered view";

    // A view of another size is still bound when it is the only one.
    std::vector<char> view(4096);
    moe_stream_add_mapping(view.data(), view.size());
    EXPECT_EQ(moe_stream_open(path.c_str(), 0), 0);
    moe_stream_stats s{};
    moe_stream_get_stats(&s);
    EXPECT_EQ(s.active, 0u);
    EXPECT_EQ(s.handles_passed, 0);
    EXPECT_EQ(s.pool_mib, 204.0);
    EXPECT_EQ(moe_stream_probe_count(nullptr), 0);
    EXPECT_EQ(moe_stream_system_swap_mib(), 0.0);

    // The readers' O_DIRECT probe, whatever the build tree's file system
    // does: refused, every reader falls back to a buffered handle and the
    // stream opens without going active; taken (here: the flag is dropped,
    // so any file system answers), all 8 pass.
    struct direct_case { const char * what; bool refuse; int32_t passed; uint32_t active; };
    for (const direct_case c : { direct_case{ "O_DIRECT refused", true, 0, 0 }, { "O_DIRECT taken", false, 8, 1 } }) {
        SCOPED_TRACE(c.what);
        fake_sys sys;
        sys.open = [refuse = c.refuse](const char * p, int flags) -> int {
            if ((flags & O_DIRECT) && refuse) {
                errno = EINVAL;
                return -1;
            }
            return sys_io_real().open_fn(p, flags & ~O_DIRECT);
        };
        EXPECT_EQ(moe_stream_open(path.c_str(), 1), 0);
        moe_stream_peek_stats(&s);
        EXPECT_EQ(s.handles_passed, c.passed);
        EXPECT_EQ(s.active, c.active);
        moe_stream_close();
    }

    EXPECT_EQ(moe_stream_open(path.c_str(), 1), 0);
    moe_stream_peek_stats(&s);
    EXPECT_EQ(s.active, 1u);
    EXPECT_EQ(s.working_set_mib, 0.0) << "peek never queries the working set";
    moe_stream_remove_mapping(view.data(), 1); // closes the bound stream first
    moe_stream_peek_stats(&s);
    EXPECT_EQ(s.active, 0u);
    EXPECT_EQ(moe_stream_open(path.c_str(), 1), -4) << "the view is gone whatever size was passed";
    moe_stream_close();
    std::remove(path.c_str());
}

} // namespace
