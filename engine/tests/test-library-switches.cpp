// Switches of the inference library that the engine leaves as they are: the
// device expert cache, which a CPU-only context refuses, and the gathered-rows
// attention switch, which changes nothing.
#include "corvane_llama_moe.h"

#include "state/engine-state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kMoe = std::string(CORVANE_BUILD_DIR) + "/test-models/engine-moe-f32.gguf";

std::vector<float> probe_after_load() {
    std::array<double, 12> load{};
    EXPECT_EQ(cv_g72_02(kMoe.c_str(), 0, 2, 0, nullptr, 0, load.data()), 0);
    std::vector<float> logits(40000, 0.0f);
    std::array<double, 6> stats{};
    const int32_t n = cv_g72_12("Switches that stay stock", logits.data(), 40000, stats.data());
    EXPECT_GT(n, 0);
    logits.resize(static_cast<size_t>(std::max(n, 0)));
    return logits;
}

class LibrarySwitches : public ::testing::Test {
protected:
    void TearDown() override {
        ::unsetenv("LLAMA_KV_ROWS_DISABLE");
        cv_g72_15();
    }
};

TEST_F(LibrarySwitches, TheDeviceExpertCacheNeedsAGpu) {
    std::array<double, 12> load{};
    ASSERT_EQ(cv_g72_02(kMoe.c_str(), 0, 2, 0, nullptr, 0, load.data()), 0) << "the engine asks for no cache";
    llama_context_params p = llama_context_default_params();
    p.n_ctx          = 512;
    p.moe_cache_size = size_t{64} << 20;
    testing::internal::CaptureStderr();
    llama_context * ctx = llama_init_from_model(g_engine.main_model, p);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx, nullptr);
    EXPECT_NE(log.find("MoE cache requires a GPU backend"), std::string::npos) << log;
    if (ctx != nullptr) {
        llama_free(ctx);
    }
}

TEST_F(LibrarySwitches, GatheredRowsSwitchChangesNoLogit) {
    const std::vector<float> plain = probe_after_load();
    ::setenv("LLAMA_KV_ROWS_DISABLE", "0", 1);
    const std::vector<float> with_switch = probe_after_load();
    EXPECT_EQ(with_switch, plain);
}

}  // namespace
