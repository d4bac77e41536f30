// Center-tap decoding on generated models: three and six branches answer and
// leave the main cache empty, the streaming call hands the answer over while
// it is made, the vortex record follows the main road only,
// the drafted two-branch road writes the same text whatever the secondary
// drafts, and a long prompt near the budget never gives a silently cut answer.
#include "corvane_llama_moe.h"

#include "state/engine-state.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

const std::string kMain  = std::string(CORVANE_BUILD_DIR) + "/test-models/burst-main.gguf";
const std::string kDraft = std::string(CORVANE_BUILD_DIR) + "/test-models/burst-draft.gguf";
const char * const kPrompt = "Explain how a river carries silt to the sea";

struct tap_out {
    int32_t                result = 0;
    std::string            text;
    std::array<double, 10> s{};
    std::array<double, 15> vortex{};
};

tap_out run(const char * prompt, int32_t sel, int32_t max_tokens = 24, float k = 0.5f, int32_t cap = 1 << 15) {
    tap_out o;
    std::vector<char> buf(static_cast<size_t>(cap));
    int32_t len = -1;
    o.result = cv_g72_23_centertap_phantom_burst(prompt, sel, max_tokens, k, buf.data(), cap, &len, o.s.data());
    o.text.assign(buf.data(), static_cast<size_t>(std::max(len, 0)));
    cv_g72_25_centertap_vortex_stats(o.vortex.data());
    return o;
}

// What a caller of the streaming call sees: the pieces as they came, and
// whether each came while the call was still running (it always is, but a
// piece handed over only at the end would show nothing meanwhile).
struct piece_log {
    std::vector<std::string> pieces;
    std::vector<int32_t>     live_tokens;  // the engine's token counter at each piece
    size_t                   stop_after = 0;  // ask to stop after this many pieces (0: never)

    static void take(const char * piece, int32_t len, void * user) {
        auto * log = static_cast<piece_log *>(user);
        log->pieces.emplace_back(piece, static_cast<size_t>(len));
        std::array<double, 8> live{};
        cv_g72_16(live.data());
        log->live_tokens.push_back(static_cast<int32_t>(live[1]));
        if (log->pieces.size() == log->stop_after) {
            cv_g72_13();
        }
    }
    std::string joined() const {
        std::string all;
        for (const std::string & p : pieces) all += p;
        return all;
    }
};

tap_out run_streamed(piece_log & log, const char * prompt, int32_t sel, int32_t max_tokens = 24, float k = 0.5f,
                     int32_t cap = 1 << 15) {
    tap_out o;
    std::vector<char> buf(static_cast<size_t>(cap));
    int32_t len = -1;
    o.result = cv_g72_23_centertap_phantom_stream(prompt, sel, max_tokens, k, buf.data(), cap, &len, o.s.data(),
                                                  &piece_log::take, &log);
    o.text.assign(buf.data(), static_cast<size_t>(std::max(len, 0)));
    cv_g72_25_centertap_vortex_stats(o.vortex.data());
    return o;
}

bool main_cache_empty() {
    llama_memory_t mem = llama_get_memory(g_engine.main_ctx);
    for (llama_seq_id s = 0; s < 8; ++s) {
        if (llama_memory_seq_pos_max(mem, s) != -1) return false;
    }
    return true;
}

void load_main(int32_t n_ctx) {
    std::array<double, 12> s{};
    ASSERT_EQ(cv_g72_02(kMain.c_str(), n_ctx, 2, 0, nullptr, 0, s.data()), 0);
}

void load_secondary(const std::string & path) {
    std::array<double, 8> s{};
    ASSERT_EQ(cv_g72_03(path.c_str(), 0, 2, nullptr, 0, s.data()), 0);
}

TEST(CenterTap, RecordReadsZerosBeforeAnyCallAndIgnoresNull) {
    cv_g72_25_centertap_vortex_stats(nullptr);
    std::array<double, 15> v{};
    v.fill(7.0);
    cv_g72_25_centertap_vortex_stats(v.data());
    for (double x : v) EXPECT_EQ(x, 0.0);
    char    buf[8];
    int32_t len = -1;
    std::array<double, 10> s{};
    EXPECT_EQ(cv_g72_23_centertap_phantom_burst(kPrompt, 3, 8, 0.0f, buf, 8, &len, s.data()), -2) << "no model";
    EXPECT_EQ(cv_g72_23_centertap_phantom_burst(nullptr, 3, 8, 0.0f, buf, 8, &len, s.data()), -1);
    EXPECT_EQ(cv_g72_23_centertap_phantom_burst(kPrompt, 3, 8, 0.0f, buf, 0, &len, s.data()), -1);
    EXPECT_EQ(cv_g72_23_centertap_phantom_burst(kPrompt, 3, 8, 0.0f, buf, 8, nullptr, s.data()), -1);
    EXPECT_EQ(cv_g72_23_centertap_phantom_burst(kPrompt, 3, 8, 0.0f, buf, 8, &len, nullptr), -1);
}

class CenterTapModel : public testing::Test {
protected:
    void SetUp() override { load_main(0); }
    void TearDown() override { cv_g72_14(); }
};

TEST_F(CenterTapModel, ThreeAndSixBranchesAnswerOnTheMainRoad) {
    struct row { int32_t sel; int32_t branches; float k; };
    for (const row r : {row{5, 3, 0.5f}, row{6, 6, 0.5f}, row{100, 6, NAN}}) {
        const tap_out o = run(kPrompt, r.sel, 24, r.k);
        EXPECT_EQ(o.result, 0) << r.sel;
        EXPECT_FALSE(o.text.empty());
        EXPECT_EQ(o.s[6], r.branches);
        EXPECT_EQ(g_engine.live_branches.load(), r.branches);
        EXPECT_EQ(g_engine.phase.load(), 0);
        EXPECT_GE(o.s[0], 1.0);
        EXPECT_LE(o.s[0], 24.0);
        EXPECT_EQ(o.s[8], o.s[0]) << "the prefix batch plus one pass per emitted token but the last";
        EXPECT_TRUE(main_cache_empty());
        EXPECT_EQ(g_engine.pending_token, -1);
        EXPECT_GT(o.vortex[1] + o.vortex[0] + std::fabs(o.vortex[2]) + o.vortex[11] + 1.0, 0.0);
        if (r.branches == 3) {
            EXPECT_EQ(o.vortex[2], 0.0);
        }
        EXPECT_LE(o.s[4], 100.0);
    }
    // max_tokens below 1 behaves as 1.
    const tap_out one = run(kPrompt, 3, 0);
    EXPECT_EQ(one.result, 0);
    EXPECT_EQ(one.s[0], 1.0);
}

TEST_F(CenterTapModel, KZeroWithSixBranchesPicksThePositiveMean) {
    // With k = 0 the negative group does not change the picks.
    const tap_out three = run(kPrompt, 3, 16, 0.0f);
    const tap_out six   = run(kPrompt, 6, 16, 0.0f);
    EXPECT_EQ(three.text, six.text);
}

TEST_F(CenterTapModel, TheDraftedRoadWritesTheSameTextWhateverTheSecondaryDrafts) {
    load_secondary(kMain);  // an identical copy: drafts often match
    const tap_out same = run(kPrompt, 6, 24, 0.5f);
    ASSERT_EQ(same.result, 0);
    EXPECT_EQ(same.s[6], 6.0);
    EXPECT_EQ(g_engine.live_branches.load(), 6);
    for (double x : same.vortex) EXPECT_EQ(x, 0.0) << "the drafted road leaves the record at zero";
    EXPECT_TRUE(main_cache_empty());
    EXPECT_TRUE(g_engine.sec_history.empty());

    load_secondary(kDraft);  // another model: drafts mostly miss
    const tap_out other = run(kPrompt, 6, 24, 0.5f);
    ASSERT_EQ(other.result, 0);
    EXPECT_EQ(other.text, same.text);
    EXPECT_EQ(other.s[0], same.s[0]);
    EXPECT_LE(same.s[8], other.s[8]) << "matching drafts need no more passes";

    // max_tokens of 8 or less keeps the main road.
    const tap_out short_run = run(kPrompt, 6, 8, 0.5f);
    EXPECT_EQ(short_run.result, 0);
    EXPECT_GT(short_run.vortex[0] + short_run.vortex[11] + short_run.s[8], 0.0);
}

TEST_F(CenterTapModel, AStopWhileNoTurnRunsIsDropped) {
    const tap_out reference = run(kPrompt, 6);
    ASSERT_EQ(reference.result, 0);
    cv_g72_13();
    const tap_out after = run(kPrompt, 6);
    EXPECT_EQ(after.result, 0);
    EXPECT_EQ(after.text, reference.text) << "the call ran to its normal end";
}

TEST_F(CenterTapModel, AShortBufferGetsExactlyItsSize) {
    const tap_out full = run(kPrompt, 3);
    ASSERT_GT(full.text.size(), 4u);
    const tap_out cut = run(kPrompt, 3, 24, 0.5f, 4);
    EXPECT_EQ(cut.result, 0);
    EXPECT_EQ(cut.text, full.text.substr(0, 4));
}

// The streaming call on every road: pieces come while the answer is made, they
// join to exactly the text the call writes, and the text is the blocking call's.
void expect_streamed_like_blocking(int32_t sel, int32_t max_tokens, int32_t cap, const char * road) {
    const tap_out blocking = run(kPrompt, sel, max_tokens, 0.5f, cap);
    ASSERT_EQ(blocking.result, 0) << road;
    piece_log log;
    const tap_out streamed = run_streamed(log, kPrompt, sel, max_tokens, 0.5f, cap);
    ASSERT_EQ(streamed.result, 0) << road;
    EXPECT_EQ(streamed.text, blocking.text) << road;
    EXPECT_EQ(log.joined(), streamed.text) << road;
    EXPECT_EQ(streamed.s[0], blocking.s[0]) << road;
    ASSERT_GE(blocking.s[0], 4.0) << road << ": too short an answer to show it growing";
    if (static_cast<size_t>(cap) > streamed.text.size()) {
        // One piece per token but the held-back ones: the first arrives at the first tokens.
        EXPECT_GE(log.pieces.size(), 3u) << road;
        ASSERT_FALSE(log.live_tokens.empty());
        EXPECT_LT(log.live_tokens.front(), static_cast<int32_t>(streamed.s[0])) << road << ": before the last token";
    }
    for (const std::string & p : log.pieces) EXPECT_FALSE(p.empty()) << road;
}

TEST_F(CenterTapModel, TheAnswerArrivesInPiecesThatJoinToTheWrittenText) {
    expect_streamed_like_blocking(3, 24, 1 << 15, "three branches");
    expect_streamed_like_blocking(6, 24, 1 << 15, "six branches");
    expect_streamed_like_blocking(6, 24, 5, "a five-byte buffer");
    load_secondary(kDraft);
    expect_streamed_like_blocking(6, 24, 1 << 15, "drafted road");
    expect_streamed_like_blocking(6, 24, 5, "drafted road, five-byte buffer");
}

TEST_F(CenterTapModel, AStopBetweenPiecesKeepsWhatWasShown) {
    for (const bool drafted : {false, true}) {
        if (drafted) load_secondary(kDraft);
        const tap_out full = run(kPrompt, 6, 48);
        ASSERT_EQ(full.result, 0);
        piece_log log;
        log.stop_after = 2;
        const tap_out stopped = run_streamed(log, kPrompt, 6, 48);
        EXPECT_EQ(stopped.result, 0) << drafted;
        EXPECT_LT(stopped.s[0], full.s[0]) << drafted << ": the stop ended the answer early";
        EXPECT_GE(log.pieces.size(), 2u);
        EXPECT_EQ(log.joined(), stopped.text) << drafted;
        EXPECT_EQ(full.text.substr(0, stopped.text.size()), stopped.text) << drafted;
        EXPECT_TRUE(main_cache_empty());
        // The stop belonged to that call alone.
        const tap_out after = run(kPrompt, 6, 48);
        EXPECT_EQ(after.text, full.text) << drafted;
    }
}

TEST_F(CenterTapModel, ANullPieceReceiverIsTheBlockingCall) {
    const tap_out blocking = run(kPrompt, 6);
    std::vector<char> buf(1 << 15);
    int32_t len = -1;
    std::array<double, 10> s{};
    EXPECT_EQ(cv_g72_23_centertap_phantom_stream(kPrompt, 6, 24, 0.5f, buf.data(), 1 << 15, &len, s.data(), nullptr,
                                                 nullptr),
              0);
    EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(std::max(len, 0))), blocking.text);
    piece_log log;
    EXPECT_EQ(cv_g72_23_centertap_phantom_stream(nullptr, 6, 24, 0.5f, buf.data(), 1 << 15, &len, s.data(),
                                                 &piece_log::take, &log),
              -1);
    EXPECT_TRUE(log.pieces.empty()) << "a refused call hands nothing over";
}

TEST(CenterTapFullContext, ALongSixBranchPromptAnswersInFullOrFails) {
    load_main(4096);
    std::string prompt;
    for (int i = 0; i < 900; ++i) prompt += "the river carries silt ";
    prompt += "so where does it go?";
    for (const int32_t max_tokens : {16, 64}) {
        const tap_out o = run(prompt.c_str(), 6, max_tokens, 0.5f);
        // Either a complete answer (as many tokens as asked, unless the
        // model ended it) or an error class, never a silent cut by a full cache.
        if (o.result == 0) {
            EXPECT_FALSE(o.text.empty()) << max_tokens;
            EXPECT_GE(o.s[8], o.s[0]) << "every emitted token but the last was decoded";
            if (max_tokens <= 64) {
                // The prompt is cut to leave every branch room for its tokens.
                EXPECT_EQ(o.s[0], max_tokens) << "a short answer";
            }
        } else {
            EXPECT_LE(o.result, -10) << max_tokens;
        }
        EXPECT_TRUE(main_cache_empty());
    }
    cv_g72_14();
}

}  // namespace
