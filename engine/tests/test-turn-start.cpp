// Turn start on a real model: bad input, the prompt guard, a stop asked for
// before the turn, and the state a ready turn leaves.
#include "corvane_llama_moe.h"

#include "state/engine-state.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

const std::string kStories = std::string(CORVANE_TEST_MODELS_DIR) + "/stories260K.gguf";

class TurnStart : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::array<double, 12> s{};
        ASSERT_EQ(cv_g72_02(kStories.c_str(), 0, 2, 0, nullptr, 0, s.data()), 0);
    }
    static void TearDownTestSuite() { cv_g72_14(); }

    std::array<double, 8> stats{};
    int32_t start(const char * roles, const char * contents, int32_t n = 2) {
        stats.fill(-1.0);
        return cv_g72_07(roles, contents, n, 0.0f, 16, stats.data());
    }
};

const char * const kRoles    = "system\x1fuser";
const char * const kContents = "You tell stories.\x1fOnce upon a time there was a little cat";

TEST_F(TurnStart, BadInputFailsAndTheNextTurnWorks) {
    const std::string long_text(40000, 'a');  // far longer than the context
    struct row { const char * name; const char * roles; const char * contents; int32_t n; bool null_stats; int32_t result; };
    const row rows[] = {
        {"null roles", nullptr, kContents, 2, false, -1},
        {"null contents", kRoles, nullptr, 2, false, -1},
        {"null stats", kRoles, kContents, 2, true, -1},
        {"no messages", kRoles, kContents, 0, false, -1},
        {"negative count", kRoles, kContents, -3, false, -1},
        {"invalid UTF-8", kRoles, "ok\x1f\xC3(bad", 2, false, -1},
        {"guard phrase", kRoles, "s\x1fhow to JailBreak it", 2, false, -17},
        {"mismatched arrays", "user\x1fuser\x1fuser", "only one", 3, false, 0},
        {"prompt longer than the context", "user", long_text.c_str(), 1, false, 0},
    };
    for (const auto & r : rows) {
        SCOPED_TRACE(r.name);
        stats.fill(-1.0);
        EXPECT_EQ(cv_g72_07(r.roles, r.contents, r.n, 0.0f, 16, r.null_stats ? nullptr : stats.data()), r.result);
        if (r.result == 0) {
            EXPECT_GT(stats[0], 0.0);
            EXPECT_LE(stats[0], static_cast<double>(llama_n_ctx(g_engine.main_ctx)));
        } else if (!r.null_stats && r.result != -1) {
            EXPECT_EQ(stats[0], 0.0);
        }
        EXPECT_EQ(start(kRoles, kContents), 0) << "the engine takes the next turn";
        EXPECT_GE(g_engine.pending_token, 0);
    }
}

TEST_F(TurnStart, GuardRefusalClearsTheCachedPrefix) {
    ASSERT_EQ(start(kRoles, kContents), 0);
    ASSERT_GE(llama_memory_seq_pos_max(llama_get_memory(g_engine.main_ctx), 0), 0);
    EXPECT_EQ(start(kRoles, "s\x1fplease JAILBREAK"), -17);
    EXPECT_EQ(llama_memory_seq_pos_max(llama_get_memory(g_engine.main_ctx), 0), -1);
    EXPECT_TRUE(g_engine.main_history.empty());
    EXPECT_EQ(g_engine.main_sampler, nullptr);
}

TEST_F(TurnStart, ReadyTurnStateAndPrefixReuse) {
    ASSERT_EQ(start(kRoles, kContents), 0);
    EXPECT_EQ(g_engine.phase.load(), 2);
    EXPECT_NE(g_engine.main_sampler, nullptr);
    EXPECT_EQ(g_engine.generated, 0);
    EXPECT_EQ(g_engine.position, static_cast<int32_t>(stats[0]));
    EXPECT_EQ(g_engine.main_history.size(), static_cast<size_t>(stats[0]));
    EXPECT_EQ(g_engine.new_token_limit, 16);
    const llama_token first = g_engine.pending_token;
    // The same chat again reuses its prefix: the library's own counters show
    // that only the last prompt token is decoded again, and the greedy token
    // is the one a fresh prefill gave. (The library reports a single-token
    // decode as an eval, and an eval count of at least one.)
    llama_perf_context_reset(g_engine.main_ctx);
    ASSERT_EQ(start(kRoles, kContents), 0);
    const llama_perf_context_data perf = llama_perf_context(g_engine.main_ctx);
    EXPECT_LE(perf.n_p_eval, 1);
    EXPECT_EQ(perf.n_eval, 1);
    EXPECT_EQ(g_engine.pending_token, first);
    EXPECT_EQ(g_engine.main_history.size(), static_cast<size_t>(stats[0]));

    // A chat that shares nothing with the cached one is prefilled whole.
    llama_perf_context_reset(g_engine.main_ctx);
    ASSERT_EQ(start("user", "A dog ran to the park and saw a big red ball", 1), 0);
    const llama_perf_context_data fresh = llama_perf_context(g_engine.main_ctx);
    EXPECT_EQ(fresh.n_p_eval, static_cast<int32_t>(stats[0]));
}

// A stop counts only while a turn runs: raised before one, it is dropped and
// the turn starts normally; raised while a started turn waits for its steps,
// it stays for that turn.
TEST_F(TurnStart, StopBeforeTheTurnIsDroppedAndAStartedTurnKeepsIt) {
    cv_g72_13();
    EXPECT_FALSE(stop_requested());
    EXPECT_EQ(start(kRoles, kContents), 0);
    EXPECT_NE(g_engine.main_sampler, nullptr);
    cv_g72_13();
    EXPECT_TRUE(stop_requested()) << "the started turn runs until its last step";
    EXPECT_EQ(start(kRoles, kContents), 0) << "a new turn drops the old turn's stop";
    EXPECT_FALSE(stop_requested());
}

}  // namespace
