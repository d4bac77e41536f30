// The exports that other threads call while a turn runs, under
// ThreadSanitizer as well: a stop from another thread, and the live and last
// statistics read during a streamed turn on a model whose experts stream.
#include "corvane_llama_moe.h"

#include "state/engine-state.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kStories = std::string(CORVANE_TEST_MODELS_DIR) + "/stories260K.gguf";
const std::string kMoe     = std::string(CORVANE_BUILD_DIR) + "/test-models/engine-moe-f32.gguf";

const char * const kRoles    = "system\x1fuser";
const char * const kContents = "You tell stories.\x1fOnce upon a time there was a little cat";

// Streams the running turn to its end; the last result and the call count.
struct streamed {
    int32_t last  = 1;
    int32_t calls = 0;
};

streamed stream_to_end() {
    streamed out;
    std::vector<char> buf(512);
    std::array<double, 10> stats{};
    while (out.last > 0 && out.calls < 20000) {
        int32_t len = 0;
        out.last = cv_g72_09(buf.data(), static_cast<int32_t>(buf.size()), &len, stats.data());
        ++out.calls;
    }
    return out;
}

class EngineThreads : public testing::Test {
protected:
    void TearDown() override { cv_g72_15(); }
    static void load(const std::string & path, int32_t offload_mode) {
        std::array<double, 12> s{};
        ASSERT_EQ(cv_g72_02(path.c_str(), 0, 2, offload_mode, nullptr, 0, s.data()), 0);
    }
    static int32_t start(int32_t max_tokens) {
        std::array<double, 8> s{};
        return cv_g72_07(kRoles, kContents, 2, 0.0f, max_tokens, s.data());
    }
};

// A stop from another thread lands between steps or inside a decode (where
// the abort callback gives -12); either way the turn ends with 0 and the
// request is used up. Should the turn have ended first, the request is
// dropped.
TEST_F(EngineThreads, StopFromAnotherThreadEndsTheTurnWithZero) {
    load(kStories, 0);
    ASSERT_EQ(start(4096), 0);
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cv_g72_13();
    });
    const streamed s = stream_to_end();
    stopper.join();
    EXPECT_EQ(s.last, 0);
    EXPECT_FALSE(stop_requested());
    EXPECT_EQ(g_engine.pending_token, -1);
    ASSERT_EQ(start(8), 0);
    EXPECT_EQ(stream_to_end().last, 0) << "the next turn runs to its end";
}

// The lock-free statistics exports read while the turn decodes and the
// expert stream reads and evicts.
TEST_F(EngineThreads, LiveStatisticsDuringAStreamedTurn) {
    load(kMoe, 1);
    constexpr int32_t limit = 48;
    ASSERT_EQ(start(limit), 0);
    std::atomic<bool> done{false};
    std::atomic<int32_t> max_tokens_seen{0};
    std::atomic<bool> saw_decode{false};
    std::thread reader([&] {
        std::array<double, 8> live{};
        std::array<double, 6> last{};
        std::array<double, 15> vortex{};
        while (!done.load()) {
            cv_g72_16(live.data());
            cv_g72_24_last_moe_turn_stats(last.data());
            cv_g72_25_centertap_vortex_stats(vortex.data());
            saw_decode = saw_decode || live[0] == 2.0;
            max_tokens_seen = std::max(max_tokens_seen.load(), static_cast<int32_t>(live[1]));
            EXPECT_GE(last[3], 0.0);
        }
    });
    const streamed s = stream_to_end();
    done = true;
    reader.join();
    EXPECT_EQ(s.last, 0);
    EXPECT_LE(max_tokens_seen.load(), limit);
    std::array<double, 8> live{};
    cv_g72_16(live.data());
    EXPECT_EQ(live[0], 0.0) << "idle once the turn is over";
}

}  // namespace
