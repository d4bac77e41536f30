// Streamed turns on real models through the exports: a turn end to end, the
// text handed out in small buffers, stops, the bad-input table, key-value
// prefix reuse across turns, and the chat, think and harmony templates.
#include "corvane_llama_moe.h"

#include "state/engine-state.h"

#include <gtest/gtest.h>

#include <atomic>

#include <array>
#include <chrono>
#include <functional>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kStories   = std::string(CORVANE_TEST_MODELS_DIR) + "/stories260K.gguf";
// The trailing slash matters, as the template tests append the bare model name and ".gguf"
// directly.
const std::string kGenerated = std::string(CORVANE_BUILD_DIR) + "/test-models/";

// Field n of the roles belongs to field n of the contents, so both strings must hold as many
// fields as the message count passed with them, here 2.
const char * const kRoles    = "system\x1fuser";
const char * const kContents = "You tell stories.\x1fOnce upon a time there was a little cat";

bool load(const std::string & path) {
    std::array<double, 12> s{};
    return cv_g72_02(path.c_str(), 0, 2, 0, nullptr, 0, s.data()) == 0;
}

// The fixed 0.0f makes each turn greedy, so two runs of the same prompt can be compared text for
// text.
int32_t start(const char * roles, const char * contents, int32_t n, int32_t max_tokens,
              std::array<double, 8> * stats_out = nullptr) {
    std::array<double, 8> stats{};
    const int32_t r = cv_g72_07(roles, contents, n, 0.0f, max_tokens, stats.data());
    // The statistics are copied out whatever the result was, so a caller has to check the return
    // value before it reads them.
    if (stats_out != nullptr) {
        *stats_out = stats;
    }
    return r;
}

// There is one result per step call, the ending one included. The statistics are overwritten by
// each call, so they hold those of the last.
struct streamed {
    std::vector<int32_t> results;
    std::string text;
    std::array<double, 10> stats{};
};

// Steps until the turn ends (or max_calls), stopping the turn before call
// stop_before when it is given.
streamed stream(int32_t cap, size_t max_calls = 5000, size_t stop_before = 0) {
    streamed out;
    std::vector<char> buf(static_cast<size_t>(cap));
    // Counting starts at 1 so that the default stop_before of 0 never matches. With stop_before 4,
    // three calls run normally and the fourth is the first to see the stop.
    for (size_t i = 1; i <= max_calls; ++i) {
        if (i == stop_before) {
            cv_g72_13();
        }
        // The length is reset before each call, so a call that fails without writing it adds
        // nothing to the text.
        int32_t len = -1;
        const int32_t r = cv_g72_09(buf.data(), cap, &len, out.stats.data());
        out.results.push_back(r);
        if (len > 0) {
            out.text.append(buf.data(), static_cast<size_t>(len));
        }
        // Zero ends the turn and a negative result is a failure. Both are recorded before the loop
        // ends, so the caller can tell them apart.
        if (r <= 0) {
            break;
        }
    }
    return out;
}

// This checks the state a turn must leave behind. A failed ASSERT here returns from this helper
// only, and the calling test goes on.
void expect_finished(const streamed & s) {
    // The checks below read the last element, which an empty list does not have.
    ASSERT_FALSE(s.results.empty());
    EXPECT_EQ(s.results.back(), 0);
    for (size_t i = 0; i + 1 < s.results.size(); ++i) {
        EXPECT_GT(s.results[i], 0) << "call " << i;
    }
    EXPECT_EQ(s.text, g_engine.answer) << "the caller holds the whole answer";
    EXPECT_EQ(g_engine.pending_token, -1);
    EXPECT_EQ(g_engine.phase.load(), 0);
    EXPECT_EQ(s.stats[0], g_engine.generated);
    // The history must hold one token for each cached position. The next turn compares its prompt
    // with this history to find what it can reuse, so a difference would pair tokens with the
    // wrong keys and values.
    EXPECT_EQ(g_engine.main_history.size(), static_cast<size_t>(g_engine.position));
}

// The model is loaded once and the tests share g_engine, so what one test leaves behind is there
// for the next. Each test therefore starts its own turn, and the stop flag is cleared before it.
class StepOnStories : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(load(kStories)); }
    static void TearDownTestSuite() { cv_g72_15(); }
    void SetUp() override { g_stop_flag.store(false); }
};

TEST_F(StepOnStories, TurnEndToEnd) {
    ASSERT_EQ(start(kRoles, kContents, 2, 48), 0);
    const streamed s = stream(512);
    expect_finished(s);
    EXPECT_GT(g_engine.generated, 5);
    EXPECT_LE(g_engine.generated, 48);
    EXPECT_GT(s.stats[1], 0.0) << "tokens per second";
    EXPECT_GE(s.stats[9], 204.0);

    // The same greedy turn handed out through a 3-byte buffer gives the same text.
    const std::string whole = s.text;
    ASSERT_EQ(start(kRoles, kContents, 2, 48), 0);
    // With 3 bytes a call, a token's text may need several calls. Those calls must still return a
    // positive result, and 0 may only come once the whole answer is out.
    const streamed small = stream(3);
    expect_finished(small);
    EXPECT_EQ(small.text, whole);

    // After the end: nothing more, and the short form works without statistics.
    char buf[8];
    // Starting from -1 shows that the call itself writes the 0 when there is nothing left to hand
    // out.
    int32_t len = -1;
    EXPECT_EQ(cv_g72_08(buf, 8, &len, nullptr), 0);
    EXPECT_EQ(len, 0);
}

TEST_F(StepOnStories, ShortFormStreamsWithoutStatistics) {
    ASSERT_EQ(start(kRoles, kContents, 2, 8), 0);
    std::string text;
    char buf[64];
    int32_t r = 1;
    // The limit of 100 calls keeps a turn that never ends from hanging the test. An ordinary turn
    // of at most 8 tokens finishes well within it.
    for (int i = 0; i < 100 && r > 0; ++i) {
        int32_t len = 0;
        r = cv_g72_08(buf, 64, &len, nullptr);
        text.append(buf, static_cast<size_t>(len));
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(text, g_engine.answer);
}

TEST_F(StepOnStories, StopMidTurnEndsItAndSparesTheNextTurn) {
    ASSERT_EQ(start(kRoles, kContents, 2, 200), 0);
    // The stop is set before the fourth call. Three calls have each produced a token by then, so
    // the fourth returns 0 without adding one and the count stays at 3.
    const streamed s = stream(512, 5000, 4);
    EXPECT_EQ(s.results, (std::vector<int32_t>{1, 1, 1, 0}));
    EXPECT_EQ(g_engine.generated, 3);
    // The turn that obeys the stop also clears it; left set, it would end the next turn at once.
    EXPECT_FALSE(stop_requested());
    EXPECT_EQ(g_engine.phase.load(), 0);

    ASSERT_EQ(start(kRoles, kContents, 2, 16), 0) << "the stop belonged to the turn it ended";
    expect_finished(stream(512));
}

// A stop that arrives just after a turn ended is dropped, whichever road the
// next turn takes: a chat turn (analysis first) or a completion that starts
// the turn directly.
TEST_F(StepOnStories, StopBetweenTurnsIsDroppedOnEveryRoad) {
    // This undisturbed turn gives the text to compare with. The later turns must use the same
    // messages and the same limit of 8 tokens.
    ASSERT_EQ(start(kRoles, kContents, 2, 8), 0);
    const streamed reference = stream(512);
    expect_finished(reference);
    struct row { const char * road; bool analysis_first; };
    for (const row r : {row{"completion", false}, row{"chat", true}}) {
        SCOPED_TRACE(r.road);
        cv_g72_13();  // no turn runs
        EXPECT_FALSE(stop_requested());
        if (r.analysis_first) {
            char cue[64];
            uint32_t codes[8];
            std::array<double, 10> stage{};
            // Only the effect of running the analysis before the turn matters here, so its result
            // and outputs are not checked.
            cv_g72_05("hello", 0, 0, cue, sizeof cue, codes, stage.data());
        }
        std::array<double, 8> stats{};
        ASSERT_EQ(start(kRoles, kContents, 2, 8, &stats), 0);
        EXPECT_GT(stats[0], 0.0);
        const streamed s = stream(512);
        expect_finished(s);
        // A stop left over from before would cut the answer short, so equal text shows that it was
        // dropped.
        EXPECT_EQ(s.text, reference.text) << "the turn ran to its normal end";
    }
}

TEST_F(StepOnStories, BadInputFailsAndTheEngineTakesTheNextTurn) {
    const std::string too_long(40000, 'a');
    char buf[16];
    int32_t len = 0;
    std::array<double, 10> st{};
    // A result of -1 means the call was refused. The rows with 0 are all calls that start a turn
    // of their own in place of the one that was ready: unequal counts of roles and contents, or a
    // prompt longer than the context, are accepted.
    struct row { const char * name; int32_t result; std::function<int32_t()> call; };
    const row rows[] = {
        {"null roles", -1, [] { return start(nullptr, kContents, 2, 8); }},
        {"null contents", -1, [] { return start(kRoles, nullptr, 2, 8); }},
        {"no messages", -1, [] { return start(kRoles, kContents, 0, 8); }},
        {"negative message count", -1, [] { return start(kRoles, kContents, -1, 8); }},
        {"contents not UTF-8", -1, [] { return start(kRoles, "ok\x1f\xE2\x28\xA1", 2, 8); }},
        {"roles not UTF-8", -1, [] { return start("system\x1fus\xFF", kContents, 2, 8); }},
        {"more roles than contents", 0, [] { return start("user\x1fuser\x1fuser", "only one", 3, 8); }},
        {"more contents than roles", 0, [] { return start("user", "one\x1ftwo\x1fthree", 3, 8); }},
        {"prompt longer than the context", 0, [&] { return start("user", too_long.c_str(), 1, 8); }},
        {"capacity 0", -1, [&] { return cv_g72_09(buf, 0, &len, st.data()); }},
        {"negative capacity", -1, [&] { return cv_g72_09(buf, -5, &len, st.data()); }},
        {"null buffer", -1, [&] { return cv_g72_09(nullptr, 16, &len, st.data()); }},
        {"null length", -1, [&] { return cv_g72_09(buf, 16, nullptr, st.data()); }},
        {"null statistics", -1, [&] { return cv_g72_08_v2(buf, 16, &len, nullptr); }},
    };
    for (const auto & r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(start(kRoles, kContents, 2, 8), 0);  // a turn is ready when the bad call comes
        EXPECT_EQ(r.call(), r.result);
        if (r.result == 0) {
            // The call started a turn, which has to run to its normal end like any other.
            expect_finished(stream(512));
        }
        // After a refused call the earlier turn may still be open, so this also checks that a new
        // turn can start over an unfinished one.
        ASSERT_EQ(start(kRoles, kContents, 2, 8), 0) << "the engine takes the next turn";
        const streamed s = stream(512);
        expect_finished(s);
        EXPECT_FALSE(s.text.empty());
    }
}

TEST_F(StepOnStories, PrefixReuseAcrossTurns) {
    ASSERT_EQ(start(kRoles, kContents, 2, 24), 0);
    const streamed first = stream(512);
    expect_finished(first);
    // The history is copied because the next start replaces it with the new prompt.
    const std::vector<llama_token> after_first = g_engine.main_history;

    // The literal is split after \x1f because a hex escape takes in all hex digits that follow:
    // the "a" of "assistant" would become part of the character. The "u" of "user" is no hex digit
    // and needs no split.
    const std::string roles    = std::string(kRoles) + "\x1f" "assistant\x1fuser";
    const std::string contents = std::string(kContents) + "\x1f" + first.text + "\x1f" "And then the cat ran home.";
    std::array<double, 8> stats{};
    ASSERT_EQ(start(roles.c_str(), contents.c_str(), 4, 24, &stats), 0);
    const std::vector<llama_token> prompt = g_engine.main_history;
    size_t shared = 0;
    // The count stops one short of the prompt, because the last prompt token has to be decoded
    // again to have logits to sample from. A prompt of 20 tokens that is cached in full would
    // count as 19 shared and 1 decoded.
    while (shared + 1 < prompt.size() && shared < after_first.size() && prompt[shared] == after_first[shared]) {
        ++shared;
    }
    ASSERT_GE(shared, 16u) << "the second prompt opens with the first turn's tokens";
    // The prefill count is worked out from milliseconds and tokens per second: 50 ms at 400 tokens
    // per second make 20 tokens. Rounding removes the floating-point error of the two factors.
    const double decoded = std::round(stats[2] * stats[1] / 1000.0);
    EXPECT_EQ(decoded, static_cast<double>(prompt.size() - shared)) << "only the new part is prefilled";
    const streamed reused = stream(512);
    expect_finished(reused);

    // The cached keys and values give the same greedy answer as a fresh prefill.
    cv_g72_20_reset_kv();
    ASSERT_EQ(start(roles.c_str(), contents.c_str(), 4, 24, &stats), 0);
    // With the cache emptied the whole prompt must be decoded. This also shows that the smaller
    // count above came from the reuse.
    EXPECT_EQ(std::round(stats[2] * stats[1] / 1000.0), static_cast<double>(prompt.size()));
    const streamed fresh = stream(512);
    expect_finished(fresh);
    EXPECT_EQ(fresh.text, reused.text);
}

// The generated models with chat templates, with their markers as plain text
// and as tokens of their own.
struct template_case {
    // This is the file name without its extension, and it also serves as the test's name.
    const char * model;
    bool         harmony;
    bool         thinks;
};

class StepOnTemplates : public testing::TestWithParam<template_case> {};

TEST_P(StepOnTemplates, TurnEndToEnd) {
    const template_case & c = GetParam();
    ASSERT_TRUE(load(kGenerated + c.model + ".gguf"));
    EXPECT_EQ(g_engine.harmony, c.harmony);
    ASSERT_EQ(start("system\x1fuser", "Be brief.\x1fWhat is the capital of France, and why is it there?", 2, 90), 0);
    // The flag is read before streaming because it turns false once the think block is closed, as
    // checked further down.
    const bool opens_thinking = g_engine.think_open;
    EXPECT_EQ(opens_thinking, c.thinks) << "mode 1 lets a thinking model think";
    const streamed s = stream(64);
    expect_finished(s);
    // The limit of 90 lies above the budget of 56, so the turn can go on into the answer after the
    // thinking part is closed.
    EXPECT_LE(g_engine.generated, 90);
    // The random weights never close a think block or analysis part by
    // themselves, so the budget of 56 tokens closes it.
    if (c.harmony) {
        // A reverse search from position 0 can only match at the very start, so this tests for a
        // prefix.
        EXPECT_EQ(s.text.rfind("<think>", 0), 0u) << "the analysis part opens the answer";
        EXPECT_EQ(g_engine.analysis_tokens, 56);
        EXPECT_EQ(g_engine.harmony_channel, 2);
        EXPECT_NE(s.text.find("</think>\n\n"), std::string::npos);
    }
    if (c.thinks) {
        EXPECT_EQ(g_engine.think_tokens, 56);
        EXPECT_FALSE(g_engine.think_open);
        EXPECT_NE(s.text.find("\n</think>\n\n"), std::string::npos) << "the budget closed the think block";
    }
    // A second turn on the same model reuses the system part and streams again.
    ASSERT_EQ(start("system\x1fuser", "Be brief.\x1f" "And Spain?", 2, 16), 0);
    expect_finished(stream(512));
    // The model is released here because each parameter loads its own.
    cv_g72_15();
}

// Each template comes once with its markers as plain text and once, under a name ending in
// "-tokens", with markers that are tokens. The expected flags are the same for both.
INSTANTIATE_TEST_SUITE_P(Models, StepOnTemplates,
                         testing::Values(template_case{"engine-dense-chatml", false, false},
                                         template_case{"step-dense-think", false, true},
                                         template_case{"engine-dense-harmony", true, false},
                                         template_case{"step-dense-chatml-tokens", false, false},
                                         template_case{"step-dense-think-tokens", false, true},
                                         template_case{"step-dense-harmony-tokens", true, false}),
                         [](const testing::TestParamInfo<template_case> & p) {
                             // Test names may not contain dashes, so "engine-dense-chatml" becomes
                             // "engine_dense_chatml". Two models whose names differ only in a dash
                             // and an underscore would end up with the same test name.
                             std::string name = p.param.model;
                             for (char & ch : name) {
                                 if (ch == '-') {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

}  // namespace
