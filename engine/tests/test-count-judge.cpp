// The count judge against simulated machines: seconds per token by count,
// a few per cent of seeded jitter on every decode, the first decode after a
// change of count dearer (its threads wake), and machines whose fastest
// count changes while the decodes run.
#include "threads/count-judge.h"
#include "threads/thread-tuning.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace {

struct machine {
    std::map<int32_t, double> seconds;  // per token, by count
};

struct run_result {
    double  seconds   = 0;
    int32_t above     = 0;  // decodes at a count over the highest allowed
    int32_t last      = 0;  // the chosen count at the end
    std::map<int32_t, int32_t> decodes_at;  // by count
    std::map<int32_t, int32_t> trials_at;   // runs of decodes at a count not chosen before them
};

// Decodes count times on m through judge, the jitter (within spread of the
// machine's figure) from seed, as the
// engine's decode loop does: a trial past its cut-off is stopped there and
// decoded again at the count the judge keeps. The first decode at a higher
// count costs switch_cost more (a share of it): waking threads weighs on a
// single token, hardly on a batch of hundreds; a lower count wakes none.
run_result run(count_judge & judge, const machine & m, int32_t decodes, int32_t highest, uint32_t seed,
               double switch_cost, double spread = 0.03) {
    std::mt19937                           rng(seed);
    std::uniform_real_distribution<double> jitter(1 - spread, 1 + spread);
    run_result                             r;
    int32_t                                previous = judge.chosen();
    const auto decode_at = [&](int32_t n) {
        double s = m.seconds.at(n) * jitter(rng);
        if (n > previous) {
            s *= 1 + switch_cost;
        }
        previous = n;
        ++r.decodes_at[n];
        r.above += n > highest ? 1 : 0;
        return s;
    };
    int32_t last_count = 0;
    for (int32_t i = 0; i < decodes; ++i) {
        const int32_t chosen = judge.chosen();
        const int32_t n      = judge.next_count(highest);
        const double  cut    = judge.trial_cut_off();
        r.trials_at[n] += n != chosen && n != last_count ? 1 : 0;
        last_count = n;
        const double  s   = decode_at(n);
        if (cut > 0 && s > cut) {
            judge.observe(n, cut);
            const int32_t again = judge.next_count(highest);
            const double  redo  = decode_at(again);
            r.seconds += cut + redo;
            judge.observe(again, redo);
            continue;
        }
        r.seconds += s;
        judge.observe(n, s);
    }
    r.last = judge.chosen();
    return r;
}

const std::vector<int32_t> kLadder = thread_count_ladder(16);  // 1 2 4 8 16

// Eight fastest; four 1.6 times slower, sixteen collapsing.
const machine kEightFastest = {{{1, 5.0}, {2, 2.8}, {4, 1.6}, {8, 1.0}, {16, 40.0}}};
const machine kTwoFastest   = {{{1, 1.5}, {2, 1.0}, {4, 1.3}, {8, 2.5}, {16, 9.0}}};
const machine kSixteenFast  = {{{1, 9.0}, {2, 5.0}, {4, 2.6}, {8, 1.5}, {16, 1.0}}};
// Eight and four within the margin: the judge may settle on either.
const machine kEightByAHair = {{{1, 5.0}, {2, 2.8}, {4, 1.0}, {8, 0.98}, {16, 40.0}}};

struct kind {
    const char *      what;
    count_judge_rules rules;
    int32_t           decodes;      // a few turns of this kind
    double            switch_cost;  // of a decode, the first at a new count
    double            most_share;   // of the best count's time, trials included, over five times that
};
const kind kKinds[] = {{"single tokens", kTokenJudgeRules, 600, 0.3, 1.03},
                       {"prompt batches", kBatchJudgeRules, 12, 0.001, 1.12}};

// From anywhere on the ladder the judge climbs to the fastest count the free
// processors allow, and then keeps it.
TEST(CountJudge, ReachesTheFastestAllowedCountFromAnyStart) {
    struct row {
        const char * what;
        machine      m;
        int32_t      highest;
        int32_t      fastest;
    } rows[] = {
        {"eight fastest", kEightFastest, 16, 8},
        {"two fastest", kTwoFastest, 16, 2},
        {"sixteen fastest", kSixteenFast, 16, 16},
        {"sixteen fastest, eight processors free", kSixteenFast, 8, 8},
        {"four and eight alike", kEightByAHair, 16, 0},
    };
    for (const kind & k : kKinds) {
        for (const row & r : rows) {
            for (const int32_t start : kLadder) {
                for (uint32_t seed = 1; seed <= 5; ++seed) {
                    count_judge      judge(k.rules, kLadder, start);
                    const run_result got = run(judge, r.m, k.decodes * 2, r.highest, seed, k.switch_cost);
                    const std::string where = std::string(k.what) + ", " + r.what + ", from " + std::to_string(start);
                    EXPECT_EQ(got.above, 0) << where;
                    if (r.fastest > 0) {
                        EXPECT_EQ(got.last, r.fastest) << where;
                    } else {
                        EXPECT_TRUE(got.last == 4 || got.last == 8) << where << ": " << got.last;
                    }
                }
            }
        }
    }
}

// Started at the fastest count, the trials of its neighbours cost little,
// and no more per decode the longer it runs.
TEST(CountJudge, TrialsCostLittleAndNoMoreOverLongerRuns) {
    for (const kind & k : kKinds) {
        for (const machine & m : {kEightFastest, kTwoFastest}) {
            const int32_t best = m.seconds.at(8) < m.seconds.at(2) ? 8 : 2;
            double        share_before = 0;
            for (const int32_t decodes : {k.decodes * 5, k.decodes * 50}) {
                count_judge      judge(k.rules, kLadder, best);
                const run_result got   = run(judge, m, decodes, 16, 7, k.switch_cost);
                const double     share = got.seconds / (decodes * m.seconds.at(best));
                EXPECT_EQ(got.last, best) << k.what;
                EXPECT_LT(share, k.most_share) << k.what << ", " << decodes << " decodes";
                if (share_before > 0) {
                    EXPECT_LE(share, share_before + 0.005) << k.what << ": the trials' share grew with the run";
                }
                share_before = share;
            }
        }
    }
}

// The machine changes under the decodes (other work starts and stops): the
// judge follows in a bounded number of decodes, both ways.
TEST(CountJudge, FollowsTheMachineAsItChanges) {
    for (const kind & k : kKinds) {
        count_judge judge(k.rules, kLadder, 8);
        // Long enough on each that every neighbour waits out its longest
        // wait (after a collapse) and climbs a few counts.
        const int32_t stretch = k.rules.decodes_between_trials * (k.rules.skipped_after_collapse + 2) * 3 + 4;
        uint32_t      seed    = 11;
        for (const machine & m : {kEightFastest, kTwoFastest, kEightFastest, kSixteenFast, kTwoFastest}) {
            const run_result got = run(judge, m, stretch, 16, seed++, k.switch_cost);
            const int32_t    want = m.seconds.at(8) == 1.0 ? 8 : m.seconds.at(2) == 1.0 ? 2 : 16;
            EXPECT_EQ(got.last, want) << k.what;
        }
    }
}

// A trial at a count that collapses ends after its first decode, which is
// cut off. One collapse may have been a disturbed decode: the count is
// tried again soon, and after the second it waits the longest.
TEST(CountJudge, ACollapsingTrialCostsOneDecode) {
    count_judge   judge(kTokenJudgeRules, kLadder, 8);
    const int32_t decodes    = 2000;
    int32_t       at_sixteen = 0;
    for (int32_t i = 0; i < decodes; ++i) {
        const int32_t n = judge.next_count(16);
        if (n == 16) {
            ++at_sixteen;
            EXPECT_GT(judge.trial_cut_off(), 0);
            EXPECT_LT(judge.trial_cut_off(), kEightFastest.seconds.at(16)) << "a collapse is cut off";
        }
        judge.observe(n, kEightFastest.seconds.at(n));
    }
    EXPECT_GE(at_sixteen, 1);
    EXPECT_LE(at_sixteen, decodes / (kTokenJudgeRules.decodes_between_trials * kTokenJudgeRules.skipped_after_collapse) + 2);
}

// A count chosen from outside (a collapse seen by the caller) is where the
// judging goes on; counts not handed out by the judge are not judged.
TEST(CountJudge, ACountChosenFromOutsideHolds) {
    count_judge judge(kTokenJudgeRules, kLadder, 8);
    judge.choose(4);
    EXPECT_EQ(judge.chosen(), 4);
    judge.observe(16, 1e-6);  // never handed out
    EXPECT_EQ(judge.chosen(), 4);
    EXPECT_EQ(judge.next_count(16), 4);
    const run_result got = run(judge, kTwoFastest, 400, 16, 3, 0.3);
    EXPECT_EQ(got.last, 2);
    EXPECT_FALSE(count_judge().judging());
    EXPECT_EQ(count_judge().next_count(16), 0);
}

// A rising trial's first decode pays for waking its threads, and any one
// decode may be disturbed by the machine: neither decides a trial, nor holds
// the faster count back for long.
TEST(CountJudge, OneDisturbedTrialDecodeDecidesNothing) {
    ASSERT_EQ(kTokenJudgeRules.trial_decodes, 4);
    const struct {
        std::vector<double> trial;  // the first trial's decodes, at 8
        bool                at_once;  // 8 wins in that trial
    } rows[] = {
        {{9e-3, 4.8e-3, 3.3e-3, 16e-3}, true},   // waking, warming, its speed, a disturbed token
        {{9e-3, 7e-3, 3.3e-3, 3.4e-3}, true},    // still warming
        {{9e-3, 16e-3, 3.3e-3, 4.0e-3}, false},  // disturbed at once: taken for a collapse
        {{9e-3, 7e-3, 7.5e-3, 3.3e-3}, false},   // disturbed twice: taken for a loss
    };
    for (const auto & row : rows) {
        count_judge judge(kTokenJudgeRules, kLadder, 4);
        int32_t     n = 0;
        for (int i = 0; i < 64 && (n = judge.next_count(16)) == 4; ++i) {
            judge.observe(4, 5e-3);
        }
        ASSERT_EQ(n, 8) << "a trial upward";
        size_t fed = 0;
        for (; fed < row.trial.size() && n == 8; ++fed) {
            judge.observe(n, row.trial[fed]);
            n = judge.next_count(16);
        }
        EXPECT_EQ(judge.chosen() == 8, row.at_once) << row.trial[1] << " " << row.trial[2];
        // The machine as it is: 8 faster once awake.
        const std::map<int32_t, double> seconds = {{1, 15e-3}, {2, 9e-3}, {4, 5e-3}, {8, 3.3e-3}, {16, 0.2}};
        int32_t                         previous = n;
        for (int i = 0; i < 80 && judge.chosen() != 8; ++i) {
            n = judge.next_count(16);
            judge.observe(n, seconds.at(n) * (n > previous ? 2.7 : 1.0));
            previous = n;
        }
        EXPECT_EQ(judge.chosen(), 8) << row.trial[1] << " " << row.trial[2] << ": held back";
    }
}

// A neighbour clearly slower shows it in two decodes, and its trial ends
// there: a lower count wakes no threads, so both are judged; a higher one's
// first decode is not.
TEST(CountJudge, AClearlySlowerTrialEndsAfterTwoJudgedDecodes) {
    const machine kFourFastest = {{{1, 3.0}, {2, 1.6}, {4, 1.0}, {8, 1.6}, {16, 40.0}}};
    count_judge      judge(kTokenJudgeRules, kLadder, 4);
    run_result       got = run(judge, kFourFastest, 3000, 16, 5, 0.3);
    EXPECT_EQ(got.last, 4);
    ASSERT_GE(got.trials_at[2], 3);
    ASSERT_GE(got.trials_at[8], 3);
    EXPECT_EQ(got.decodes_at[2], 2 * got.trials_at[2]);
    EXPECT_EQ(got.decodes_at[8], 3 * got.trials_at[8]);
}

// A lower batch count that lost is not tried again while the chosen count
// only varies as a busy machine makes it vary (by a fifth here): only when
// the chosen count has become slower than the lower one was can that one
// win, and then it is tried and wins.
TEST(CountJudge, ALowerBatchCountThatLostWaitsUntilItCouldWin) {
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        count_judge      judge(kBatchJudgeRules, kLadder, 8);
        run_result       steady = run(judge, kEightFastest, 60, 16, seed, 0.001, 0.2);
        EXPECT_EQ(steady.last, 8);
        EXPECT_EQ(steady.trials_at[4], 1) << "seed " << seed << ": tried again on the jitter alone";
        // Other work starts: eight now takes three times as long, four twice.
        const machine    busier = {{{1, 6.0}, {2, 3.4}, {4, 2.0}, {8, 3.0}, {16, 60.0}}};
        const run_result after  = run(judge, busier, 12, 16, seed, 0.001, 0.2);
        EXPECT_EQ(after.last, 4) << "seed " << seed;
    }
}

}  // namespace
