// The branch turn on a generated model: two and four channels answer and
// leave only the kept prompt head behind, a second identical chat reuses that
// head, a failed single-batch prefill is retried with the whole prompt, and
// stops and bad input give the documented results.
#include "corvane_llama_moe.h"

#include "branches/branch-turn.h"
#include "ch1-router.h"
#include "state/engine-state.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

const std::string kModel = std::string(CORVANE_BUILD_DIR) + "/test-models/engine-dense-chatml.gguf";

// The byte 0x1F separates the entries of both lists; roles and contents are paired by position.
const char * const kRoles      = "system\x1fuser";
const char * const kTwoChannel = "You answer briefly.\x1f" "Tell me about the weather on the coast today";
const char * const kFourChannel = "You answer briefly.\x1f" "Write an in-depth essay on how rivers shape their valleys";

struct branch_out {
    int32_t                result = 0;
    std::string            text;
    std::array<double, 8>  a{};
    std::array<double, 12> b{};
};

// The text is taken by the reported length, because a cut answer fills all cap bytes. len starts
// at -1 and is clamped, so a call that reports no length gives an empty text, and the buffer has
// one byte even for a cap of 0.
branch_out run(const char * contents, int32_t max_tokens = 64, int32_t cap = 1 << 15, const char * roles = kRoles,
               int32_t n_msgs = 2) {
    branch_out o;
    std::vector<char> buf(static_cast<size_t>(std::max(cap, 1)));
    int32_t len = -1;
    o.result = cv_g72_11(roles, contents, n_msgs, nullptr, 0.0f, max_tokens, buf.data(), cap, &len, o.a.data(),
                         o.b.data());
    o.text.assign(buf.data(), static_cast<size_t>(std::max(len, 0)));
    return o;
}

// llama.cpp reports -1 for a sequence that holds nothing, which is how the tests recognise an
// emptied one.
llama_pos pos_max(llama_seq_id s) { return llama_memory_seq_pos_max(llama_get_memory(g_engine.main_ctx), s); }
llama_pos pos_min(llama_seq_id s) { return llama_memory_seq_pos_min(llama_get_memory(g_engine.main_ctx), s); }

// The model is loaded once for the suite, so the prompt head kept in sequence 0 outlives a test,
// and SetUp does not clear it. A test that compares decoded token counts must reset it first.
class BranchTurn : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::array<double, 12> s{};
        ASSERT_EQ(cv_g72_02(kModel.c_str(), 0, 2, 0, nullptr, 0, s.data()), 0);
    }
    static void TearDownTestSuite() { cv_g72_14(); }
    void SetUp() override { cv_g72_04(); }
};

TEST_F(BranchTurn, TwoAndFourChannelsAnswerAndKeepOnlyThePromptHead) {
    // Modes below two channels are raised to two.
    ASSERT_LT(ch1_route_prompt("Tell me about the weather on the coast today").channel_mode, 3);
    // Mode 3 leads to four channels. Checking the router here separates a changed route from a
    // wrong channel count below.
    ASSERT_EQ(ch1_route_prompt("Write an in-depth essay on how rivers shape their valleys").channel_mode, 3);
    struct row { const char * contents; int32_t channels; };
    for (const row r : {row{kTwoChannel, 2}, row{kFourChannel, 4}}) {
        // A turn left pending is abandoned: afterwards no step finds one.
        std::array<double, 8> s8{};
        ASSERT_EQ(cv_g72_07(kRoles, kTwoChannel, 2, 0.0f, 16, s8.data()), 0);
        const branch_out o = run(r.contents);
        EXPECT_EQ(o.result, 0) << r.channels;
        EXPECT_FALSE(o.text.empty());
        // Slot 9 packs slab * 16 + channels, so the remainder is the channel count: a slab of 204
        // with 2 channels gives 3266, and 3266 % 16 = 2.
        EXPECT_EQ(static_cast<int64_t>(o.b[9]) % 16, r.channels);
        EXPECT_EQ(g_engine.live_branches.load(), r.channels);
        EXPECT_EQ(g_engine.phase.load(), 0);
        EXPECT_GT(o.b[0], 0.0);
        EXPECT_GE(o.b[11], 1.0);
        // 64 requested tokens are capped at 12 per channel for two channels and 13 for four, so
        // the passes may reach 11 and 12.
        EXPECT_LE(o.b[11], r.channels == 2 ? 11.0 : 12.0) << "passes stay below the channel limit";
        EXPECT_GE(o.a[0], 1.0);
        // Tokens left in the other sequences would go on occupying cells of the shared context.
        for (llama_seq_id s = 1; s <= 7; ++s) {
            EXPECT_EQ(pos_max(s), -1) << "sequence " << s;
        }
        EXPECT_EQ(pos_min(0), 0);
        // Positions 0 to 35 are the 36 tokens listed in main_history. Both must agree, since a
        // later turn that reuses the head relies on the history describing what the memory holds.
        EXPECT_EQ(pos_max(0), 35);
        EXPECT_EQ(g_engine.main_history.size(), 36u);
        char    buf[64];
        int32_t len = -1;
        std::array<double, 10> s10{};
        EXPECT_EQ(cv_g72_09(buf, sizeof buf, &len, s10.data()), -2) << "the main sampler is gone";
    }
}

TEST_F(BranchTurn, TheSameChatTwiceReusesTheKeptHead) {
    cv_g72_20_reset_kv();  // an earlier test of this process may have kept the same head
    const branch_out first  = run(kTwoChannel);
    const branch_out second = run(kTwoChannel);
    ASSERT_EQ(first.result, 0);
    ASSERT_EQ(second.result, 0);
    // Had the first run found a kept head as well, both counts would be equal and the difference
    // 0.
    EXPECT_EQ(first.a[0] - second.a[0], 36.0) << "the kept 36 tokens are not decoded again";
    EXPECT_EQ(first.text, second.text) << "greedy channels write the same answer from the reused head";
}

TEST_F(BranchTurn, AFailedSingleBatchIsRetriedWithTheWholePrompt) {
    ASSERT_EQ(run(kTwoChannel).result, 0);  // keeps a reusable head
    branch_turn_fail_next_single_batch();
    const branch_out retried = run(kTwoChannel);
    EXPECT_EQ(retried.result, 0);
    EXPECT_FALSE(retried.text.empty());
    // The retry starts from token 0: sequence 0 holds the head from position 0.
    EXPECT_EQ(pos_min(0), 0);
    EXPECT_EQ(pos_max(0), 35);
    // Equal text in a further run shows that the armed failure is used up and that the retry left
    // a usable head.
    const branch_out again = run(kTwoChannel);
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(again.text, retried.text);
}

TEST_F(BranchTurn, AStopWhileNoTurnRunsIsDropped) {
    const branch_out reference = run(kTwoChannel);
    ASSERT_EQ(reference.result, 0);
    // A stop that stayed pending would cut the next turn short, so that turn's text is compared
    // with an undisturbed run.
    cv_g72_13();
    const branch_out after = run(kTwoChannel);
    EXPECT_EQ(after.result, 0);
    EXPECT_EQ(after.text, reference.text) << "the turn ran to its normal end";
}

TEST_F(BranchTurn, AShortBufferGetsExactlyItsSize) {
    const branch_out full = run(kTwoChannel);
    ASSERT_GT(full.text.size(), 10u);
    // All ten bytes carry text; none is set aside for a terminator.
    const branch_out cut = run(kTwoChannel, 64, 10);
    EXPECT_EQ(cut.result, 0);
    EXPECT_EQ(cut.text, full.text.substr(0, 10));
}

TEST_F(BranchTurn, BadInput) {
    std::array<double, 8>  a{};
    std::array<double, 12> b{};
    char    buf[64];
    int32_t len = 0;
    // Each call breaks one argument and keeps the others valid, so -1 comes from that one. The
    // null fourth argument is not the cause, as successful runs pass it too.
    EXPECT_EQ(cv_g72_11(nullptr, kTwoChannel, 2, nullptr, 0.0f, 64, buf, 64, &len, a.data(), b.data()), -1);
    EXPECT_EQ(cv_g72_11(kRoles, nullptr, 2, nullptr, 0.0f, 64, buf, 64, &len, a.data(), b.data()), -1);
    EXPECT_EQ(cv_g72_11(kRoles, kTwoChannel, 0, nullptr, 0.0f, 64, buf, 64, &len, a.data(), b.data()), -1);
    EXPECT_EQ(cv_g72_11(kRoles, kTwoChannel, -3, nullptr, 0.0f, 64, buf, 64, &len, a.data(), b.data()), -1);
    EXPECT_EQ(cv_g72_11(kRoles, kTwoChannel, 2, nullptr, 0.0f, 64, buf, 0, &len, a.data(), b.data()), -1);
    EXPECT_EQ(cv_g72_11(kRoles, kTwoChannel, 2, nullptr, 0.0f, 64, buf, 64, nullptr, a.data(), b.data()), -1);
    EXPECT_EQ(cv_g72_11(kRoles, kTwoChannel, 2, nullptr, 0.0f, 64, buf, 64, &len, nullptr, b.data()), -1);
    // Lists of different lengths use the messages both have.
    EXPECT_EQ(run("Compare rivers and lakes, and why they differ", 64, 1 << 15, "user\x1fuser", 5).result, 0);
    // The channel limit bounds the passes whatever max_tokens says.
    for (const int32_t max_tokens : {0, 5000}) {
        // For four channels 0 is raised to a limit of 10 and 5000 is lowered to 13, so 12 passes
        // bound both.
        const branch_out o = run(kFourChannel, max_tokens);
        EXPECT_EQ(o.result, 0) << max_tokens;
        EXPECT_LE(o.b[11], 12.0) << max_tokens;
    }
}

}  // namespace
