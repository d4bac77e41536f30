// The router bias's operations without a model: the factors it applies, what
// it leaves alone, its statistics across a reset and the mode setter.
#include "moe-router-bias.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The residency the bias sees. The two functions below read these globals at each call, so a test
// can change them without registering the functions again.
int32_t g_layers = 1;
std::vector<int> g_resident;

int32_t layers() { return g_layers; }
// The layer is ignored and the index is not checked, so g_resident must cover every expert a test
// passes in.
int resident(int32_t, int32_t e) { return g_resident[(size_t) e]; }

// The bias keeps global state, so each test starts in mode 0 with a fresh, enabled bias and ends
// with it off and the residency functions removed.
class RouterBias : public testing::Test {
protected:
    void SetUp() override {
        g_layers = 1;
        g_resident.assign(16, 0);
        moe_router_bias_debug_residency(layers, resident);
        moe_router_bias_set_mode(0);
        moe_router_bias_reset(1);
    }
    void TearDown() override {
        moe_router_bias_reset(0);
        moe_router_bias_debug_residency(nullptr, nullptr);
    }
};

TEST_F(RouterBias, FactorsOfResidencyAndContrast) {
    // The terms add up rather than multiply: a resident expert with full contrast gets 1.28 - 0.1
    // = 1.18, not 1.28 * 0.9. For a score of 0.1, contrast 0.15 lies halfway between the score and
    // its double, so it costs half of the 0.1, giving 0.95.
    struct row { int resident; float contrast; float factor; };
    const row rows[] = {
        {1, 0.0f, 1.28f},  // resident, never chosen
        {0, 0.2f, 0.9f},   // contrast at least twice the score
        {0, 0.4f, 0.9f},   // the contrast term stops at 0.1
        {1, 0.2f, 1.18f},
        {0, 0.15f, 0.95f},
        {0, 0.0f, 1.0f},   // neither: untouched
    };
    for (const row & r : rows) {
        // A reset per row keeps the factors free of anything an earlier row left in the history.
        moe_router_bias_reset(1);
        g_resident.assign(16, 0);
        g_resident[3] = r.resident;
        std::vector<float> v(16, 0.1f), c(16, 0.0f);
        c[3] = r.contrast;
        moe_router_bias_apply(v.data(), c.data(), 16);
        EXPECT_FLOAT_EQ(v[3], 0.1f * r.factor) << r.resident << " " << r.contrast;
        EXPECT_FLOAT_EQ(v[4], 0.1f);
    }
}

TEST_F(RouterBias, HistoryTiltsTowardsRecentChoicesWithinTheBounds) {
    g_resident[5] = 1;
    std::vector<int32_t> ranking(16);
    // The order is 5, 6, ... 15, 0, ... 4, so with 8 selections experts 5 to 12 count as chosen
    // and 15 does not.
    for (int32_t i = 0; i < 16; ++i) ranking[(size_t) i] = (i + 5) % 16;  // expert 5 first
    for (int i = 0; i < 20; ++i) {
        moe_router_bias_next_turn();
        moe_router_bias_record(ranking.data(), 16, 8);
    }
    // These turns apply the bias but record nothing, so the bounds are also checked as the history
    // ages.
    for (int turn = 0; turn < 8; ++turn) {
        moe_router_bias_next_turn();
        std::vector<float> v(16, 0.1f), c(16, 1.0f);
        moe_router_bias_apply(v.data(), c.data(), 16);
        for (float x : v) {
            // For a score of 0.1 the result must lie between 0.075 and 0.142; the 1e-7 allows for
            // float rounding.
            EXPECT_GE(x, 0.1f * 0.75f - 1e-7f);
            EXPECT_LE(x, 0.1f * 1.42f + 1e-7f);
        }
        EXPECT_GT(v[5], v[0]) << "resident and chosen before beats chosen before";
        EXPECT_LT(v[15], 0.1f) << "never chosen, contrasted";
    }
}

TEST_F(RouterBias, ScoresItCannotReadAreLeftAlone) {
    struct row { int32_t n; float low; float high; int32_t layers; bool enabled; };
    const row rows[] = {
        {8, 0.1f, 0.1f, 1, true},      // needs at least 9 experts
        {16, -0.001f, 0.1f, 1, true},  // negative minimum
        {16, 0.0f, 0.0f, 1, true},     // all zero
        {16, 0.1f, 0.1f, 0, true},     // no expert layers
        {16, 0.1f, 0.1f, 1, false},    // bias off
    };
    for (const row & r : rows) {
        moe_router_bias_reset(r.enabled ? 1 : 0);
        g_layers = r.layers;
        // With every expert resident a working bias would raise the scores, so unchanged values
        // show that it stood aside.
        g_resident.assign(16, 1);
        std::vector<float> v((size_t) r.n, r.high);
        v[0] = r.low;
        const std::vector<float> before = v;
        moe_router_bias_apply(v.data(), nullptr, r.n);
        EXPECT_EQ(v, before) << r.n << " " << r.low << " " << r.layers;
    }
}

TEST_F(RouterBias, StatisticsSurviveAnOffResetAndTheModeSetter) {
    g_resident.assign(16, 0);
    g_resident[0] = 1;
    std::vector<float> v(16, 0.1f);
    v[0] = 0.5f;
    moe_router_bias_apply(v.data(), nullptr, 16);
    // Expert 15 takes the place of 7 among the first eight. The apply above saw the scores that
    // rank 0 to 7 first, so exactly one selection differs from the unbiased choice.
    std::vector<int32_t> ranking = {0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14, 7};
    moe_router_bias_record(ranking.data(), 16, 8);
    double s[6] = {};
    moe_router_bias_stats(s);
    EXPECT_DOUBLE_EQ(s[0], 100.0 / 8.0);  // one resident of 8 selections
    EXPECT_DOUBLE_EQ(s[1], 1.0);           // expert 15 is outside the top 8 (ties keep the lower index)
    EXPECT_DOUBLE_EQ(s[5], 1.0);

    moe_router_bias_reset(0);
    double after[6] = {};
    moe_router_bias_stats(after);
    EXPECT_EQ(std::vector<double>(after, after + 6), std::vector<double>(s, s + 6));
    std::vector<float> w(16, 0.1f);
    moe_router_bias_apply(w.data(), nullptr, 16);
    EXPECT_FLOAT_EQ(w[0], 0.1f) << "off: not biased";

    // Modes 0 to 2 are kept; a larger value falls back to 0 and is not clamped to 2.
    for (const uint32_t m : {0u, 1u, 2u, 3u, 100u}) {
        moe_router_bias_set_mode(m);
        EXPECT_EQ(moe_router_bias_get_mode(), m < 3 ? (int32_t) m : 0);
    }
}

}  // namespace
