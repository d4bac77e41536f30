// The thread timing against a machine of the test's own: a table of seconds
// per token by count (prompt batches and single tokens apart) and a load
// average the test sets. What the timing chooses, and what a turn's own
// timings do to it, are read back from the context, as the library uses them.
#include "corvane_llama_moe.h"

#include "platform/platform.h"
#include "state/engine-state.h"
#include "threads/compute-threads.h"
#include "threads/thread-tuning.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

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
double        g_load = 1.0;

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

double table_load() {
    return g_load;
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
        g_load = 1.0;
        compute_threads_set_clock({table_decode, table_load});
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
// batches keep theirs, and the next turn starts at the halved count.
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
    EXPECT_EQ(llama_n_threads(ctx), 1) << "the next turn costs no timing: the trials take it on";
    EXPECT_EQ(llama_n_threads_batch(ctx), 4);
}

// What a turn's own timings and the load average do to the counts. A mark
// times them again at the next turn's start. Single tokens
// much slower than their timing, or a marked move of the load average, cost
// no timing: a trial of a neighbour starts at once instead (here the only
// neighbour of the chosen 4 is 2), where it would otherwise wait 16 tokens.
TEST_F(TimedCounts, WhatTimesTheCountsAgainOrTriesANeighbour) {
    llama_context *   ctx   = g_engine.main_ctx;
    const double      token = kFourFastest.token_s.at(4);
    std::set<int32_t> next;  // the counts the library was left at for the next token
    const auto one_token = [&](double seconds) {
        note_decode_time(ctx, 1, seconds);
        next.insert(llama_n_threads(ctx));
    };
    const auto tokens_at = [&](int count, double seconds) {
        return [=] {
            for (int i = 0; i < count; ++i) {
                one_token(seconds);
            }
        };
    };
    struct row {
        const char *          what;
        std::function<void()> meanwhile;
        double                load_now;
        bool                  timed_again, neighbour_tried;
    } rows[] = {
        {"nothing happened", [] {}, 1.0, false, false},
        {"single tokens a little slower", tokens_at(speed_watch::kTokens, token * 1.2), 1.0, false, false},
        {"single tokens five times slower", tokens_at(speed_watch::kTokens, token * 5), 1.0, false, true},
        {"marked stale", [] { compute_threads_mark_stale(); }, 1.0, true, false},
        {"the load moved a little", [] {}, 2.0, false, false},
        {"the load moved markedly", [] {}, 5.0, false, true},
        {"marked stale and the load moved", [] { compute_threads_mark_stale(); }, 5.0, true, false},
    };
    for (const row & r : rows) {
        g_load = 1.0;
        ASSERT_EQ(time_on(kFourFastest).decode, 4) << r.what;
        tokens_at(4, token)();  // the chosen count's own timings
        next.clear();
        r.meanwhile();
        g_load    = r.load_now;
        g_machine = kOneFastest;
        retime_stale_compute_threads();
        fit_compute_threads();
        EXPECT_EQ(llama_n_threads(ctx), r.timed_again ? 1 : 4) << r.what;
        EXPECT_EQ(llama_n_threads_batch(ctx), r.timed_again ? 1 : 4) << r.what;
        one_token(token);
        EXPECT_EQ(next.contains(2), r.neighbour_tried) << r.what;
    }
}

// Timed on a full machine, which then frees: the trials climb to the count
// now fastest within the turn, with no timing and no move of the load
// average, and the prompt batches follow them up.
TEST_F(TimedCounts, AFasterNeighbourTakesOverMidTurn) {
    llama_context * ctx = g_engine.main_ctx;
    ASSERT_EQ(time_on(kOneFastest).decode, 1);
    g_machine = kFourFastest;
    int tokens = 0;
    for (; tokens < 200 && llama_n_threads(ctx) != 4; ++tokens) {
        note_decode_time(ctx, 1, g_machine.token_s.at(llama_n_threads(ctx)));
    }
    EXPECT_EQ(llama_n_threads(ctx), 4);
    EXPECT_LE(tokens, 40) << "two trials, each after a few tokens";
    // 4 on trial wins, 2 on trial loses, and the wait grows.
    for (int i = 0; i < 16; ++i) {
        note_decode_time(ctx, 1, g_machine.token_s.at(llama_n_threads(ctx)));
    }
    EXPECT_EQ(llama_n_threads(ctx), 4) << "it stays";
    EXPECT_EQ(llama_n_threads_batch(ctx), 4) << "a batch gains from at least as many threads";
}

// A prompt batch is judged per token against the batch count's timing: one
// far slower tries the neighbour with the next turn's prompt, sooner than the
// trials' own wait (grown here by one lost trial that cost nothing) would.
TEST_F(TimedCounts, APromptBatchIsJudgedPerToken) {
    llama_context * ctx   = g_engine.main_ctx;
    const double    batch = kFourFastest.batch_s.at(4);
    struct row {
        const char * what;
        int32_t      tokens;
        double       slower;
        int32_t      next_batch;  // the count the next turn's prompt runs at
    } rows[] = {
        {"at its timed speed", 64, 1.0, 4},
        {"a little slower", 64, 1.3, 4},
        {"a long prompt a little slower", 500, 1.3, 4},
        {"five times slower per token", 64, 5.0, 2},
        {"a long prompt five times slower per token", 500, 5.0, 2},
    };
    for (const row & r : rows) {
        ASSERT_EQ(time_on(kFourFastest).batch, 4) << r.what;
        note_decode_time(ctx, r.tokens, r.tokens * batch);
        fit_compute_threads();
        ASSERT_EQ(llama_n_threads_batch(ctx), 2) << r.what << ": the first trial";
        note_decode_time(ctx, r.tokens, r.tokens * batch);  // a tie: lost, and at no cost
        EXPECT_EQ(llama_n_threads_batch(ctx), 4) << r.what << ": the trial lost";
        note_decode_time(ctx, r.tokens, r.tokens * batch * r.slower);
        fit_compute_threads();
        EXPECT_EQ(llama_n_threads_batch(ctx), r.next_batch) << r.what;
    }
}

// One call of the clock's decode: at which count, allowed how long, and what
// it took (below 0: cut off).
struct decode_call {
    int32_t threads;
    double  limit_s, seconds;
};
std::vector<decode_call> g_calls;

double recorded_decode(llama_context * ctx, const llama_batch & batch, double limit_s) {
    const double s = table_decode(ctx, batch, limit_s);
    g_calls.push_back({batch.n_tokens == 1 ? llama_n_threads(ctx) : llama_n_threads_batch(ctx), limit_s, s});
    return s;
}

// A neighbour that collapses on a full machine (a token at two threads a
// thousand times one thread's) is cut off as soon as it passes kCollapsed
// times the chosen count's time, and the same work is decoded again at the
// chosen count: every token and batch is decoded once, and the trials cost
// the turn a few tokens' time, not seconds.
TEST_F(TimedCounts, ACollapsingTrialIsCutOffAndItsWorkDoneAtTheChosenCount) {
    llama_context * ctx = g_engine.main_ctx;
    struct row {
        const char * what;
        int32_t      tokens, pieces;
        int32_t      chosen;  // decode or batch count
    } rows[] = {
        {"single tokens", 1, 300, 1},
        {"prompt batches", 64, 12, 1},
    };
    for (const row & r : rows) {
        ASSERT_EQ(time_on(kOneFastest).decode, 1) << r.what;
        const bool single = r.tokens == 1;
        g_machine         = {{{1, 2e-3}, {2, 2.0}, {4, 6.0}}, {{1, 0.5e-3}, {2, 0.5}, {4, 1.0}}};
        const double chosen_s = (single ? g_machine.token_s : g_machine.batch_s).at(1) * r.tokens;
        compute_threads_set_clock({recorded_decode, table_load});
        g_calls.clear();
        llama_batch batch = llama_batch_init(r.tokens, 0, 1);
        batch.n_tokens    = r.tokens;
        for (int i = 0; i < r.pieces; ++i) {
            EXPECT_EQ(compute_threads_decode(ctx, batch), 0) << r.what;
        }
        llama_batch_free(batch);
        int    done = 0, cut = 0;
        double spent = 0;
        for (size_t i = 0; i < g_calls.size(); ++i) {
            const decode_call & c = g_calls[i];
            if (c.seconds >= 0) {
                ++done;
                spent += c.seconds;
                continue;
            }
            ++cut;
            spent += c.limit_s;
            EXPECT_NE(c.threads, r.chosen) << r.what << ": only a trial is cut off";
            EXPECT_LE(c.limit_s, chosen_s * kCollapsed * 1.0001) << r.what;
            ASSERT_LT(i + 1, g_calls.size()) << r.what;
            EXPECT_EQ(g_calls[i + 1].threads, r.chosen) << r.what << ": decoded again at the chosen count";
        }
        EXPECT_EQ(done, r.pieces) << r.what << ": each piece decoded once";
        EXPECT_GE(cut, 1) << r.what << ": the neighbour was tried";
        EXPECT_LE(spent, r.pieces * chosen_s * (single ? 1.1 : 1.5)) << r.what;
        const timed_threads now = compute_threads_timed(ctx);
        EXPECT_EQ(single ? now.decode : now.batch, r.chosen) << r.what;
        compute_threads_set_clock({table_decode, table_load});
    }
}

}  // namespace

namespace {

using machine_speed = std::function<double(int piece, int32_t threads)>;

// Seconds per token by count, the same at every piece of work.
machine_speed steady(std::map<int32_t, double> seconds) {
    return [seconds](int, int32_t n) { return seconds.at(n); };
}

// One machine up to piece `at`, another from there.
machine_speed changes_at(int at, machine_speed before, machine_speed after) {
    return [=](int i, int32_t n) { return i < at ? before(i, n) : after(i, n); };
}

constexpr probe_shape kTokens{1, 3, 16, 4096};
constexpr probe_shape kBatches{0, 1, 1, 64};

// The chosen count judged against its neighbours while the work runs on
// machines that stay, change or stall: where it ends, by when, and what the
// trials cost against always running the fastest count.
TEST(NeighbourTrials, AFasterNeighbourWinsAndTrialsCostLittle) {
    const std::map<int32_t, double> idle   = {{1, 4.0}, {2, 2.2}, {4, 1.2}, {8, 1.0}};
    const std::map<int32_t, double> full   = {{1, 4.0}, {2, 5.0}, {4, 12.0}, {8, 30.0}};
    const std::map<int32_t, double> middle = {{1, 4.0}, {2, 2.0}, {4, 1.2}, {8, 2.0}};
    struct row {
        const char *  what;
        int32_t       cap, start;
        probe_shape   shape;
        int           pieces;
        machine_speed speed;
        int32_t       chosen;     // at the end
        int           chosen_by;  // from this piece on, always chosen
        double        cost;       // most time against the fastest count at every piece
    } rows[] = {
        {"the chosen count is the fastest", 8, 4, kTokens, 2000, steady(middle), 4, 0, 1.04},
        {"chosen at half the speed: the faster neighbours win", 8, 1, kTokens, 2000, steady(middle), 4, 60, 1.06},
        {"the machine fills up mid-turn", 8, 8, kTokens, 2000, changes_at(500, steady(idle), steady(full)), 1, 600, 1.10},
        {"the machine frees after a long full spell", 8, 1, kTokens, 4000,
         changes_at(3000, steady(full), steady({{1, 2.0}, {2, 1.1}, {4, 0.6}, {8, 0.5}})), 8, 3100, 1.06},
        {"a stall now and then decides nothing", 8, 4, kTokens, 2000,
         [&](int i, int32_t n) { return middle.at(n) * (i % 7 == 3 ? 10.0 : 1.0); }, 4, 0, 1.06},
        {"a cap of one: no trial", 1, 1, kTokens, 500, steady({{1, 3.0}}), 1, 0, 1.0},
        {"neighbours that collapse are tried rarely", 8, 1, kTokens, 3000,
         steady({{1, 4.0}, {2, 400.0}, {4, 4000.0}, {8, 40000.0}}), 1, 0, 1.10},
        {"a neighbour four times slower", 8, 1, kTokens, 3000, steady({{1, 4.0}, {2, 16.0}, {4, 60.0}, {8, 200.0}}), 1,
         0, 1.06},
        {"prompt batches, one trial a turn", 4, 2, kBatches, 40, steady({{1, 2.0}, {2, 1.0}, {4, 0.6}}), 4, 4, 1.25},
        {"prompt batches at the fastest count", 4, 4, kBatches, 40, steady({{1, 2.0}, {2, 1.0}, {4, 0.6}}), 4, 0, 1.12},
    };
    for (const row & r : rows) {
        neighbour_probe probe;
        probe.reset(r.start, r.cap, r.shape);
        double spent = 0, fastest = 0;
        int    last_other = -1;
        for (int i = 0; i < r.pieces; ++i) {
            const double s = r.speed(i, probe.count());
            spent += s;
            double best = s;
            for (const int32_t n : thread_count_ladder(r.cap)) {
                best = std::min(best, r.speed(i, n));
            }
            fastest += best;
            probe.observe(s);
            if (probe.chosen() != r.chosen) {
                last_other = i;
            }
        }
        EXPECT_EQ(probe.chosen(), r.chosen) << r.what;
        EXPECT_LT(last_other, r.chosen_by) << r.what;
        EXPECT_LE(spent / fastest, r.cost) << r.what;
    }
}

}  // namespace
