// Every export called before any model is loaded: statistics read zeros (the
// expert stream's 204 MiB staging figure aside), clears find empty slots, turn
// exports report their failure class, and nothing crashes.
#include "corvane_llama_moe.h"

#include <gtest/gtest.h>

#include "stats-arrays.h"
#include "state/engine-state.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

using stats_arrays::kSentinel;

using stats_arrays::all_zero;
using stats_arrays::filled;

TEST(ExportsUnloaded, ClearAndUnloadFindEmptySlots) {
    // Twice over: a clear of an empty slot leaves nothing half-done behind.
    for (int round = 0; round < 2; ++round) {
        cv_g72_04();
        cv_g72_14();
        cv_g72_15();
        cv_g72_20_reset_kv();
    }
    // The array starts full of sentinels, so a zero proves the call wrote it. Slot 7 is left out
    // because it holds the working set, which is above zero in a running process.
    auto live = filled<8>();
    cv_g72_16(live.data());
    EXPECT_TRUE(std::all_of(live.begin(), live.begin() + 7, [](double v) { return v == 0.0; }));
    const char roles[] = "user";
    const char contents[] = "hello";
    auto prefill = filled<8>();
    EXPECT_EQ(cv_g72_07(roles, contents, 1, 0.4f, 32, prefill.data()), -1) << "still no model";
    auto moe = filled<6>();
    cv_g72_24_last_moe_turn_stats(moe.data());
    EXPECT_EQ(moe, (std::array<double, 6>{0, 0, 0, 204, 0, 0}));
}

TEST(ExportsUnloaded, LiveStatisticsReadIdle) {
    auto live = filled<8>();
    cv_g72_16(live.data());
    for (int slot = 0; slot < 7; ++slot) {
        EXPECT_EQ(live[slot], 0.0) << "slot " << slot;
    }
    EXPECT_GT(live[7], 0.0) << "working set of a running process";
    cv_g72_16(nullptr);
}

TEST(ExportsUnloaded, TurnStatisticsReadEmptyStream) {
    auto moe = filled<6>();
    cv_g72_24_last_moe_turn_stats(moe.data());
    EXPECT_EQ(moe, (std::array<double, 6>{0, 0, 0, 204, 0, 0}));
    cv_g72_24_last_moe_turn_stats(nullptr);

    auto vortex = filled<15>();
    cv_g72_25_centertap_vortex_stats(vortex.data());
    EXPECT_TRUE(all_zero(vortex));
    cv_g72_25_centertap_vortex_stats(nullptr);
}

// The failure code differs by export: cv_g72_06, cv_g72_07, cv_g72_11 and cv_g72_12 answer -1
// without a model, the other exports in this test -2.
TEST(ExportsUnloaded, TurnExportsReportNoModel) {
    // Fields are joined by the byte 0x1f, and the count 2 is passed along with them. A hex escape
    // takes in every hex digit that follows, so a field starting with 0-9 or a-f would need the
    // literal split there.
    const char roles[] = "system\x1fuser";
    const char contents[] = "be brief\x1fhello";
    auto prefill = filled<8>();
    EXPECT_EQ(cv_g72_06(roles, contents, 2, nullptr, 1, 0.4f, 32, prefill.data()), -1);
    EXPECT_EQ(cv_g72_07(roles, contents, 2, 0.4f, 32, prefill.data()), -1);

    char buf[64];
    // len starts at a value other than 0, so finding 0 afterwards shows that the failing call
    // resets it.
    int32_t len = 77;
    auto step = filled<10>();
    EXPECT_EQ(cv_g72_08_v2(buf, sizeof buf, &len, step.data()), -2);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(cv_g72_09(buf, sizeof buf, &len, step.data()), -2);
    EXPECT_EQ(cv_g72_08(buf, sizeof buf, &len, nullptr), -2);

    auto burst = filled<12>();
    len = 77;
    EXPECT_EQ(cv_g72_10(buf, sizeof buf, &len, burst.data()), -2);
    EXPECT_EQ(len, 0);
    EXPECT_TRUE(all_zero(burst));
    // Refilled because the call before has already zeroed the array, and an export that wrote
    // nothing would pass.
    burst = filled<12>();
    EXPECT_EQ(cv_g72_21_burst_spool_dlss(nullptr, buf, sizeof buf, &len, burst.data()), -2);
    EXPECT_TRUE(all_zero(burst));

    auto a = filled<8>();
    auto b = filled<12>();
    EXPECT_EQ(cv_g72_11(roles, contents, 2, "", 0.4f, 32, buf, sizeof buf, &len, a.data(), b.data()), -1);

    float logits[8];
    auto probe = filled<6>();
    EXPECT_EQ(cv_g72_12("hello", logits, 8, probe.data()), -1);

    auto tap = filled<10>();
    len = 77;
    EXPECT_EQ(cv_g72_23_centertap_phantom_burst("hello", 3, 16, 1.0f, buf, sizeof buf, &len, tap.data()), -2);
    EXPECT_EQ(len, 0);
    EXPECT_TRUE(all_zero(tap));
}

// Arguments are checked before the model: cv_g72_10 answers -2 to valid arguments with nothing
// loaded, but -1 here. The refusal also leaves the statistics untouched, where its -2 path zeroes
// them.
TEST(ExportsUnloaded, BadArgumentsAreRefusedWithoutWrites) {
    char buf[8];
    int32_t len = 0;
    auto stats = filled<12>();
    EXPECT_EQ(cv_g72_10(nullptr, 8, &len, stats.data()), -1);
    EXPECT_EQ(cv_g72_10(buf, 0, &len, stats.data()), -1);
    EXPECT_EQ(cv_g72_10(buf, -4, &len, stats.data()), -1);
    EXPECT_EQ(cv_g72_10(buf, 8, nullptr, stats.data()), -1);
    EXPECT_EQ(cv_g72_10(buf, 8, &len, nullptr), -1);
    EXPECT_EQ(cv_g72_21_burst_spool_dlss("", buf, 0, &len, stats.data()), -1);
    EXPECT_EQ(cv_g72_08_v2(buf, 0, &len, stats.data()), -1);
    EXPECT_EQ(cv_g72_23_centertap_phantom_burst(nullptr, 3, 16, 1.0f, buf, 8, &len, stats.data()), -1);
    EXPECT_EQ(stats[0], kSentinel) << "a refused call writes no statistics";

    uint32_t codes[8];
    auto stage = filled<10>();
    char cue[4];
    EXPECT_EQ(cv_g72_05(nullptr, 0, 0, cue, 4, codes, stage.data()), -1);
    EXPECT_EQ(cv_g72_05("x", 0, 0, cue, 0, codes, stage.data()), -1);
    EXPECT_EQ(cv_g72_05("x", 0, 0, nullptr, 4, codes, stage.data()), -1);
    EXPECT_EQ(cv_g72_05("x", 0, 0, cue, 4, nullptr, stage.data()), -1);
    EXPECT_EQ(cv_g72_05("x", 0, 0, cue, 4, codes, nullptr), -1);
    EXPECT_EQ(stage[0], kSentinel);
}

TEST(ExportsUnloaded, AnalysisWorksWithoutModel) {
    uint32_t codes[8];
    // Codes and cue start with values the analysis must replace, so the checks below cannot pass
    // on leftover memory.
    std::fill(codes, codes + 8, 0xffffffffu);
    auto stage = filled<10>();
    char cue[16];
    std::memset(cue, 'x', sizeof cue);
    EXPECT_EQ(cv_g72_05("Tell me about rivers.", 24, 0, cue, sizeof cue, codes, stage.data()), 1);
    EXPECT_STREQ(cue, "");
    EXPECT_EQ(codes[0], 0x6E9FEB45u) << "the glyph codes of a flag-free single channel";
    for (int slot : {1, 2, 3, 4, 5, 6, 7, 9}) {
        EXPECT_EQ(stage[slot], 0.0) << "slot " << slot;
    }
    EXPECT_GE(stage[0], 0.0);
    EXPECT_GT(stage[8], 0.0);
}

TEST(ExportsUnloaded, SettingsTable) {
    struct tier_case { int32_t tier, width, result, tier_after; };
    // The rows run in order on one setting. Refused rows must leave the tier as it was, at first
    // the 1 it holds on entry; the accepted rows reach tier 0 and 3 and width 1 and 256, and the
    // last one puts tier 1 back for other tests.
    const tier_case cases[] = {
        {4, 64, -1, 1}, {1, 0, -1, 1}, {1, 257, -1, 1}, {-1, 64, -1, 1}, {3, 256, 0, 3}, {0, 1, 0, 0}, {1, 64, 0, 1},
    };
    for (const auto & c : cases) {
        SCOPED_TRACE(testing::Message() << c.tier << "," << c.width);
        EXPECT_EQ(cv_g72_19_set_elastic_tier(c.tier, c.width), c.result);
        EXPECT_EQ(cv_g72_19_get_elastic_tier(), c.tier_after);
    }
    // The slab budget is stored for the next load, clamped to 0 (automatic) or 1 to 8192 MiB.
    struct budget_case { int32_t mib, stored; };
    // The first element names its type because the element type of a braced list in a range-for is
    // deduced; bare pairs alone would not compile.
    for (const budget_case c : {budget_case{-5, 0}, {0, 0}, {1, 1}, {4096, 4096}, {8192, 8192}, {10000, 8192}}) {
        cv_g72_01(c.mib);
        EXPECT_EQ(g_engine.slab_budget_mib.load(), c.stored) << c.mib;
    }
    // Puts the automatic budget back; otherwise the 8192 from the last case would stay in the
    // shared engine state for later tests.
    cv_g72_01(0);
    cv_g72_22_set_gpu_layers(7);
    EXPECT_EQ(g_engine.gpu_layers.load(), 7);
    cv_g72_22_set_gpu_layers(-1);
    EXPECT_EQ(g_engine.gpu_layers.load(), -1);
    // The flag must be down first, or the check could not tell a dropped request from a stop left
    // over.
    g_stop_flag.store(false);
    cv_g72_13();
    EXPECT_FALSE(g_stop_flag.load()) << "a stop raised while no turn runs is dropped";
    g_stop_flag.store(false);
}

}  // namespace
