// Opening and closing without a model: result codes, the bound-only state
// and the statistics that read as zeros.

#include "moe-stream.h"

#include <gtest/gtest.h>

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

    EXPECT_EQ(moe_stream_open(path.c_str(), 1), 0);
    moe_stream_peek_stats(&s);
    EXPECT_EQ(s.handles_passed, 8) << "the build tree's disk takes O_DIRECT";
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
