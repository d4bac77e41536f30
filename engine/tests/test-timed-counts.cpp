// The thread timing against a machine of the test's own: a table of seconds
// per token by count (prompt batches and single tokens apart) and a load
// average the test sets. What the timing chooses, and what a turn's own
// timings do to it, are read back from the context, as the library uses them.
#include "corvane_llama_moe.h"

#include "platform/platform.h"
#include "state/engine-state.h"
#include "threads/compute-threads.h"
#include "threads/count-judge.h"
#include "threads/thread-tuning.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <vector>
#include <string>

namespace {

struct machine_table {
    std::map<int32_t, double> token_s;  // seconds per token of a single token, by count
    std::map<int32_t, double> batch_s;  // seconds per token of a prompt batch, by count
};

// Four threads twice as fast as one, for single tokens and batches alike.
const machine_table kFourFastest = {{{1, 4e-3}, {2, 3e-3}, {4, 2e-3}}, {{1, 1e-3}, {2, 0.7e-3}, {4, 0.5e-3}}};
// One thread beats any other count.
const machine_table kOneFastest = {{{1, 2e-3}, {2, 3e-3}, {4, 6e-3}}, {{1, 0.5e-3}, {2, 0.7e-3}, {4, 1e-3}}};

machine_table g_machine;

// A count missing from the table collapses: its decode is cut off.
double table_decode(llama_context * ctx, const llama_batch & batch, double limit_s) {
    const bool    single = batch.n_tokens == 1;
    const auto &  table  = single ? g_machine.token_s : g_machine.batch_s;
    const auto    it     = table.find(single ? llama_n_threads(ctx) : llama_n_threads_batch(ctx));
    if (it == table.end()) {
        return -1;
    }
    const double s = it->second * batch.n_tokens;
    return s > limit_s ? -1 : s;
}

const std::string kMain = std::string(CORVANE_BUILD_DIR) + "/test-models/burst-main.gguf";

// The main model has about 9 MiB of weights: it keeps 4 threads busy.
constexpr int32_t kCap = 4;

class TimedCounts : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::array<double, 12> s{};
        ASSERT_EQ(cv_g72_02(kMain.c_str(), 0, kCap, 0, nullptr, 0, s.data()), 0);
    }
    static void TearDownTestSuite() { cv_g72_15(); }
    void SetUp() override {
        ASSERT_GE(platform_hardware_threads(), kCap) << "the tables need " << kCap << " hardware threads";
        cv_g72_20_reset_kv();
        compute_threads_set_clock({table_decode});
    }
    void TearDown() override { compute_threads_set_clock({}); }

    // Times the main context on table, its counts then as the library has them.
    static timed_threads time_on(const machine_table & table) {
        g_machine = table;
        time_compute_threads(g_engine.main_ctx, g_engine.main_model, kCap, true);
        return {llama_n_threads(g_engine.main_ctx), llama_n_threads_batch(g_engine.main_ctx)};
    }
};

// Wherever the load lets the climb start (one thread or two), it ends at the
// table's fastest count.
TEST_F(TimedCounts, TheTimingChoosesTheTablesFastestCount) {
    struct row {
        const char *  what;
        machine_table table;
        int32_t       decode, batch;
    } rows[] = {
        {"four threads twice as fast", kFourFastest, 4, 4},
        {"one thread fastest", kOneFastest, 1, 1},
        {"two threads for tokens, four for batches",
         {{{1, 4e-3}, {2, 2e-3}, {4, 2.2e-3}}, {{1, 1e-3}, {2, 0.5e-3}, {4, 0.3e-3}}}, 2, 4},
        {"four collapses", {{{1, 4e-3}, {2, 2e-3}}, {{1, 1e-3}, {2, 0.5e-3}}}, 2, 2},
        // 0: where the climb started (one thread or two, by the machine's
        // load when the test runs), never up to four for so little.
        {"fast for single tokens only by a little: no gain", {{{1, 4e-3}, {2, 3.9e-3}, {4, 3.85e-3}}, kFourFastest.batch_s},
         0, 4},
    };
    for (const row & r : rows) {
        const timed_threads got = time_on(r.table);
        if (r.decode == 0) {
            EXPECT_TRUE(got.decode == 1 || got.decode == 2) << r.what << ": " << got.decode;
        } else {
            EXPECT_EQ(got.decode, r.decode) << r.what;
        }
        EXPECT_EQ(got.batch, r.batch) << r.what;
        EXPECT_EQ(compute_threads_timed(g_engine.main_ctx).decode, got.decode) << r.what;
        EXPECT_EQ(llama_memory_seq_pos_max(llama_get_memory(g_engine.main_ctx), 0), -1) << r.what;
    }
}

// Single tokens that take many times their timing in a row: the rest of the
// turn decodes with half the threads, in the library, at once; prompt
// batches keep theirs.
TEST_F(TimedCounts, ACollapseMidTurnHalvesTheThreadsTheLibraryUses) {
    ASSERT_EQ(time_on(kFourFastest).decode, 4);
    llama_context * ctx = g_engine.main_ctx;
    const double timed = kFourFastest.token_s.at(4);
    for (int i = 0; i < 4; ++i) {
        note_decode_time(ctx, 1, timed);
    }
    EXPECT_EQ(llama_n_threads(ctx), 4) << "tokens at their timed speed change nothing";
    const int32_t expected[] = {2, 1, 1};
    for (const int32_t after : expected) {
        note_decode_time(ctx, 1, timed * 25);
        note_decode_time(ctx, 1, timed * 25);
        EXPECT_EQ(llama_n_threads(ctx), after) << "after a collapse";
        EXPECT_EQ(llama_n_threads_batch(ctx), 4);
        EXPECT_EQ(compute_threads_timed(ctx).decode, after);
    }
    retime_stale_compute_threads();
    fit_compute_threads();
    EXPECT_EQ(llama_n_threads(ctx), 4) << "the next turn times the counts again";
}

// What makes a turn's start time the counts again: a timing of its own that
// is much slower than the counts were timed at (per token, single tokens and
// batches alike), or a mark. The load average moving does not: the turn's own
// decodes judge the counts against their neighbours.
TEST_F(TimedCounts, WhatTimesTheCountsAgain) {
    llama_context * ctx   = g_engine.main_ctx;
    const double    token = kFourFastest.token_s.at(4);
    const double    batch = kFourFastest.batch_s.at(4);
    const auto tokens_at = [&](int count, double seconds) {
        return [=] {
            for (int i = 0; i < count; ++i) {
                note_decode_time(ctx, 1, seconds);
            }
        };
    };
    struct row {
        const char *          what;
        std::function<void()> meanwhile;
        bool                  timed_again;
    } rows[] = {
        {"nothing happened", [] {}, false},
        {"a prompt batch at a little over its timed speed", [&] { note_decode_time(ctx, 64, 64 * batch * 1.5); }, false},
        {"a batch just under the chunk, timed per token", [&] { note_decode_time(ctx, 500, 500 * batch); }, false},
        {"a prompt batch five times slower per token", [&] { note_decode_time(ctx, 64, 64 * batch * 5); }, true},
        {"single tokens at their timed speed", tokens_at(16, token * 1.2), false},
        {"single tokens five times slower", tokens_at(speed_watch::kTokens, token * 5), true},
        {"marked stale", [] { compute_threads_mark_stale(); }, true},
    };
    for (const row & r : rows) {
        ASSERT_EQ(time_on(kFourFastest).decode, 4) << r.what;
        r.meanwhile();
        g_machine = kOneFastest;
        retime_stale_compute_threads();
        fit_compute_threads();
        const int32_t expected = r.timed_again ? 1 : 4;
        EXPECT_EQ(llama_n_threads(ctx), expected) << r.what;
        EXPECT_EQ(llama_n_threads_batch(ctx), expected) << r.what;
    }
}

// The turn's own decodes go on judging the counts, through the calls the
// engine's decode loop makes around each decode: single tokens move the
// decode count, large prompt batches a count of their own, never above the
// processors free at the turn's start; between decodes the context keeps
// its own counts, which the library's other decodes use.
TEST_F(TimedCounts, TheTurnsOwnDecodesMoveTheCounts) {
    llama_context * ctx = g_engine.main_ctx;
    // Timed: two threads for single tokens and for the timing's batches.
    const machine_table timed = {{{1, 4e-3}, {2, 2e-3}, {4, 2.4e-3}}, {{1, 1e-3}, {2, 0.5e-3}, {4, 0.6e-3}}};
    // Then the machine frees up: four threads win single tokens, and large
    // batches give each thread enough work that four win them too.
    const std::map<int32_t, double> token_now = {{1, 4e-3}, {2, 2e-3}, {4, 1e-3}};
    const std::map<int32_t, double> large_now = {{1, 1e-3}, {2, 0.5e-3}, {4, 0.25e-3}};
    const auto decode = [&](int32_t tokens) {
        compute_threads_before_decode(ctx, tokens);
        const int32_t used = tokens == 1 ? llama_n_threads(ctx) : llama_n_threads_batch(ctx);
        const double  per  = tokens == 1 ? token_now.at(used) : tokens >= 128 ? large_now.at(used) : timed.batch_s.at(used);
        note_decode_time(ctx, tokens, per * tokens);
        return used;
    };
    struct row {
        const char * what;
        int32_t      free;  // processors free at the turn's start
        int32_t      decode, large_batch;
    } rows[] = {{"four free", 4, 4, 4}, {"two free", 2, 2, 2}};
    for (const row & r : rows) {
        ASSERT_EQ(time_on(timed).decode, 2) << r.what;
        ASSERT_EQ(llama_n_threads_batch(ctx), 2) << r.what;
        fit_compute_threads({platform_hardware_threads(), r.free + 1, 1});
        int32_t most = 0, large = 0;
        for (int turn = 0; turn < 6; ++turn) {
            large = decode(300);
            most  = std::max(most, large);
            EXPECT_EQ(decode(40), 2) << r.what << ": a small batch keeps the timed count";
            for (int i = 0; i < 200; ++i) {
                most = std::max(most, decode(1));
            }
        }
        EXPECT_EQ(large, r.large_batch) << r.what;
        EXPECT_EQ(llama_n_threads(ctx), r.decode) << r.what;
        EXPECT_EQ(compute_threads_timed(ctx).decode, r.decode) << r.what;
        EXPECT_EQ(llama_n_threads_batch(ctx), 2) << r.what << ": between decodes the timed batch count";
        EXPECT_LE(most, r.free) << r.what;
    }
}

// A trial whose count collapses is cut off and its rows decoded again at the
// chosen count: the memory and the next token's logits are those of a decode
// that never tried, and the decode reports success.
TEST_F(TimedCounts, ATrialCutOffLeavesTheDecodeAsItWas) {
    llama_context * ctx = g_engine.main_ctx;
    const int32_t   n_vocab = llama_vocab_n_tokens(llama_model_get_vocab(g_engine.main_model));
    const std::vector<llama_token> prompt = {1, 5, 9, 13, 17, 21, 25, 29};
    const llama_token              next   = 33;
    const auto decode_all = [&](bool force_trial) {
        EXPECT_EQ(time_on(kFourFastest).decode, 4);
        fit_compute_threads({platform_hardware_threads(), kCap + 1, 1});  // four processors free
        llama_memory_clear(llama_get_memory(ctx), true);
        EXPECT_EQ(decode_tokens(ctx, prompt.data(), static_cast<int32_t>(prompt.size()), 0), 0);
        if (force_trial) {
            // Tokens that took no time at all: any trial is cut off at once.
            for (int i = 0; i < 2 * kTokenJudgeRules.decodes_between_trials; ++i) {
                note_decode_time(ctx, 1, 1e-9);
            }
        }
        EXPECT_EQ(decode_tokens(ctx, &next, 1, static_cast<int32_t>(prompt.size())), 0);
        EXPECT_EQ(llama_memory_seq_pos_max(llama_get_memory(ctx), 0), static_cast<llama_pos>(prompt.size()));
        EXPECT_EQ(llama_n_threads(ctx), 4) << "the chosen count again";
        const float * logits = llama_get_logits_ith(ctx, -1);
        return std::vector<float>(logits, logits + n_vocab);
    };
    const std::vector<float> plain = decode_all(false);
    const std::vector<float> tried = decode_all(true);
    EXPECT_EQ(plain, tried);
}

}  // namespace
