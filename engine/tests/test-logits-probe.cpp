// The logits probe on generated models: its argument and result table, what
// it leaves in the cache, the turn it interrupts, and the turn statistics
// read without a stream.
#include "corvane_llama_moe.h"

#include "state/engine-state.h"

#include <gtest/gtest.h>

#include "stats-arrays.h"

#include <array>
#include <string>
#include <vector>

namespace {

// Probes a loaded model for its logits and watches what that does to the engine state shared with
// chat turns. The fixture loads the chat model before each test and unloads it afterwards. probe()
// passes buffers prefilled with marker values, so an unwanted write shows, while start_turn() and
// step() drive a turn that a probe then cuts off. Tests that need another model or a clean engine
// unload first and load again.
const std::string kModels = std::string(CORVANE_BUILD_DIR) + "/test-models/";
const std::string kChatml = kModels + "engine-dense-chatml.gguf";
const std::string kBpe    = kModels + "probe-dense-bpe.gguf";
// Kept below the default 40000-float probe buffer, so that the element just past the vocabulary
// can be checked for stray writes.
constexpr int32_t kVocab  = 32000;
constexpr float   kUntouched = -777.0f;

using stats_arrays::filled;
using stats_arrays::kSentinel;

struct probe_out {
    int32_t                result = 0;
    std::vector<float>     logits;
    std::array<double, 6>  stats = filled<6>();
};

// The export learns only cap, not the buffer size, so the buffer must hold at least the smaller of
// cap and the vocabulary.
probe_out probe(const char * text, int32_t cap, size_t buffer = 40000) {
    probe_out out;
    out.logits.assign(buffer, kUntouched);
    out.result = cv_g72_12(text, out.logits.data(), cap, out.stats.data());
    return out;
}

class LogitsProbe : public ::testing::Test {
protected:
    void SetUp() override { load(kChatml); }
    void TearDown() override { cv_g72_15(); }
    // A failed ASSERT leaves only this helper. Called from SetUp it still keeps the test body from
    // running, but called inside a test the body goes on.
    static void load(const std::string & path) {
        std::array<double, 12> stats{};
        ASSERT_EQ(cv_g72_02(path.c_str(), 0, 2, 0, nullptr, 0, stats.data()), 0);
    }
    static int32_t start_turn() {
        std::array<double, 8> prefill{};
        return cv_g72_07("user", "Tell me about the sea", 1, 0.0f, 16, prefill.data());
    }
    // An error comes back as text, for example "<-2>", so one string comparison covers both output
    // and failure. The length comes from len, not from a terminator.
    static std::string step() {
        std::array<char, 256> buf{};
        int32_t len = 0;
        std::array<double, 10> st{};
        const int32_t r = cv_g72_09(buf.data(), static_cast<int32_t>(buf.size()), &len, st.data());
        return r < 0 ? "<" + std::to_string(r) + ">" : std::string(buf.data(), static_cast<size_t>(len));
    }
};

TEST_F(LogitsProbe, ArgumentsAndResults) {
    const probe_out full = probe("Hello there", 40000);
    ASSERT_EQ(full.result, kVocab) << "a cap above the vocabulary copies the vocabulary";
    EXPECT_NE(full.logits[kVocab - 1], kUntouched);
    EXPECT_EQ(full.logits[kVocab], kUntouched);
    // Six figures without a stream: inactive, nothing read, the working set.
    EXPECT_EQ(full.stats[0], 0.0);
    EXPECT_EQ(full.stats[1], 0.0);
    EXPECT_EQ(full.stats[2], 0.0);
    EXPECT_EQ(full.stats[3], 0.0);
    EXPECT_GT(full.stats[4], 1.0);
    EXPECT_EQ(full.stats[5], 0.0);

    // A smaller cap must give a prefix of the same logits, compared exactly, and leave element 10
    // alone.
    const probe_out ten = probe("Hello there", 10);
    ASSERT_EQ(ten.result, 10);
    EXPECT_EQ(std::vector<float>(ten.logits.begin(), ten.logits.begin() + 10),
              std::vector<float>(full.logits.begin(), full.logits.begin() + 10));
    EXPECT_EQ(ten.logits[10], kUntouched);

    std::array<double, 6> stats = filled<6>();
    std::vector<float> buf(16, kUntouched);
    struct row { const char * what; int32_t result; const char * text; float * logits; int32_t cap; double * st; };
    const row rows[] = {
        {"null text", -1, nullptr, buf.data(), 16, stats.data()},
        {"null buffer", -1, "hi", nullptr, 16, stats.data()},
        {"cap 0", -1, "hi", buf.data(), 0, stats.data()},
        {"negative cap", -1, "hi", buf.data(), -4, stats.data()},
        {"null stats", -1, "hi", buf.data(), 16, nullptr},
    };
    // A refused call writes to neither buffer, which is why one pair can serve every row.
    for (const auto & r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(cv_g72_12(r.text, r.logits, r.cap, r.st), r.result);
        EXPECT_EQ(buf[0], kUntouched);
        EXPECT_EQ(stats[0], kSentinel);
    }
    cv_g72_15();
    EXPECT_EQ(cv_g72_12("hi", buf.data(), 16, stats.data()), -1) << "no model";
    EXPECT_EQ(buf[0], kUntouched);
}

TEST_F(LogitsProbe, EachProbeStartsFromAnEmptyCache) {
    const probe_out first = probe("The sea is wide", kVocab);
    ASSERT_EQ(first.result, kVocab);
    // The longer text and the turn after it leave other contents behind; the repeated probe
    // matches the first bit for bit only if both are cleared.
    ASSERT_EQ(probe("Something else entirely, and longer", kVocab).result, kVocab);
    ASSERT_EQ(start_turn(), 0);
    const probe_out again = probe("The sea is wide", kVocab);
    ASSERT_EQ(again.result, kVocab);
    EXPECT_EQ(again.logits, first.logits);
    EXPECT_TRUE(g_engine.main_history.empty());
}

TEST_F(LogitsProbe, AProbeEndsThePendingTurn) {
    ASSERT_EQ(start_turn(), 0);
    const std::string fresh = step() + step();
    // Reloading puts the second half in the same starting state as the turn that produced fresh.
    cv_g72_15();
    load(kChatml);

    ASSERT_EQ(start_turn(), 0);
    (void) step();
    ASSERT_EQ(probe("An unrelated text", kVocab).result, kVocab);
    // -1 means that no sampled token waits to be decoded.
    EXPECT_EQ(g_engine.pending_token, -1);
    EXPECT_EQ(step(), "<-2>") << "no turn is left to step on top of the probe text";
    ASSERT_EQ(start_turn(), 0);
    EXPECT_EQ(step() + step(), fresh) << "the next turn prefills from an empty cache";
}

// The stop is raised after the turn starts and before the probe, so the probe is the call that
// consumes it: it returns -2 and writes nothing.
TEST_F(LogitsProbe, APendingStopIsUsedUp) {
    ASSERT_EQ(start_turn(), 0);
    cv_g72_13();
    const probe_out stopped = probe("Hello there", kVocab);
    EXPECT_EQ(stopped.result, -2);
    EXPECT_EQ(stopped.logits[0], kUntouched);
    EXPECT_EQ(stopped.stats[0], kSentinel);
    EXPECT_EQ(step(), "<-2>") << "the stopped turn is over";
    EXPECT_EQ(probe("Hello there", kVocab).result, kVocab) << "the stop does not outlive its turn";
}

// Without a start token the empty string yields no tokens at all, hence -2; a single letter is
// enough for a result, here limited by the cap of 100.
TEST_F(LogitsProbe, TextWithoutTokens) {
    cv_g72_15();
    load(kBpe);  // its vocabulary adds no start token
    const probe_out empty = probe("", 100);
    EXPECT_EQ(empty.result, -2);
    EXPECT_EQ(empty.logits[0], kUntouched);
    EXPECT_EQ(empty.stats[0], kSentinel);
    EXPECT_EQ(probe("a", 100).result, 100);
}

TEST_F(LogitsProbe, TurnStatisticsWithoutAStream) {
    ASSERT_EQ(probe("Hello there", kVocab).result, kVocab);
    // Prefilled with markers, so the zeros expected below prove that the call wrote them.
    auto out = filled<6>();
    cv_g72_24_last_moe_turn_stats(out.data());
    EXPECT_EQ(out, (std::array<double, 6>{0, 0, 0, 204, 0, 0}));
    // Nothing to compare: the call only has to return when given null.
    cv_g72_24_last_moe_turn_stats(nullptr);
}

}  // namespace
