// What center-tap decoding asks of the router bias, through recording seams
// for the bias and the expert stream: the exact calls for three and six
// branches with the stream on and off, and for the drafted road.
#include "corvane_llama_moe.h"

#include "fake-expert-stream.h"
#include "fake-router-bias.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

const std::string kMain = std::string(CORVANE_BUILD_DIR) + "/test-models/burst-main.gguf";

std::vector<std::string> expected(int32_t mode, int32_t reset, int32_t steps_decoded) {
    std::vector<std::string> out = {"set_mode " + std::to_string(mode), "reset " + std::to_string(reset)};
    for (int32_t i = 0; i < steps_decoded; ++i) out.push_back("next_turn");
    out.insert(out.end(), {"stats", "reset 0", "set_mode 0"});
    return out;
}

class CenterTapCalls : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::array<double, 12> s{};
        ASSERT_EQ(cv_g72_02(kMain.c_str(), 0, 2, 0, nullptr, 0, s.data()), 0);
    }
    static void TearDownTestSuite() { cv_g72_14(); }
    void SetUp() override {
        fake_router_bias_calls().clear();
        fake_stream().stats = expert_stream_stats{};
    }
    std::array<double, 10> run(int32_t sel, int32_t max_tokens) {
        std::array<double, 10> s{};
        char    buf[4096];
        int32_t len = 0;
        EXPECT_EQ(cv_g72_23_centertap_phantom_burst("Explain tides", sel, max_tokens, 0.5f, buf, sizeof buf, &len,
                                                    s.data()),
                  0);
        return s;
    }
};

TEST_F(CenterTapCalls, MainRoadForEachBranchCountAndStreamState) {
    struct row { int32_t sel; bool active; int32_t mode; int32_t reset; bool steps; };
    const row rows[] = {
        {3, false, 0, 0, false},
        {3, true, 0, 0, false},
        {6, false, 2, 0, false},  // no secondary: the main road even with the stream off
        {6, true, 2, 1, true},
    };
    for (const row & r : rows) {
        fake_router_bias_calls().clear();
        fake_stream().stats.active = r.active ? 1 : 0;
        const auto s = run(r.sel, 12);
        // Every emitted token but the last was decoded in a step batch.
        const int32_t decoded = static_cast<int32_t>(s[8]) - 1;
        EXPECT_EQ(fake_router_bias_calls(), expected(r.mode, r.reset, r.steps ? decoded : 0))
            << r.sel << " " << r.active;
        std::array<double, 15> v{};
        cv_g72_25_centertap_vortex_stats(v.data());
        EXPECT_EQ(v[3], 10.0);
        EXPECT_EQ(v[6], 13.0);
    }
}

TEST_F(CenterTapCalls, TheDraftedRoadMirrorsAndLeavesTheBiasOff) {
    std::array<double, 8> s8{};
    ASSERT_EQ(cv_g72_03(kMain.c_str(), 0, 2, nullptr, 0, s8.data()), 0);
    fake_stream().stats.active = 0;
    run(6, 12);
    EXPECT_EQ(fake_router_bias_calls(), (std::vector<std::string>{"set_mode 1", "set_mode 0"}));
    fake_router_bias_calls().clear();
    fake_stream().stats.active = 1;  // the stream on: never the drafted road
    const auto s = run(6, 12);
    EXPECT_EQ(fake_router_bias_calls(), expected(2, 1, static_cast<int32_t>(s[8]) - 1));
    cv_g72_04();
}

}  // namespace
