// Judging a context's working thread count on the decodes its turns really
// make, rather than on a timing taken once: now and then a decode runs at a
// neighbouring count of the ladder, set against the chosen count's own
// recent decodes, and a neighbour clearly faster takes over at once, without
// waiting for the load average to move. A neighbour that lost is tried less
// and less often, so that on a steady machine the trials cost little.
//
// One judge serves one kind of decode: single tokens, or prompt batches of
// one size (on the CPU a batch's cost per token falls steeply with its size,
// and the count that wins for 16 rows is not the one that wins for 500).
#pragma once

#include <cstdint>
#include <vector>

struct count_judge_rules {
    int32_t decodes_between_trials = 16;  // at the chosen count, before a neighbour is tried
    int32_t reference_decodes      = 8;   // the chosen count's recent decodes a trial needs first
    int32_t kept_decodes           = 8;   // of those, kept: a trial is set against their middle
    int32_t trial_decodes          = 3;   // a trial's decodes in a row
    // The first decode at a higher count pays for waking its threads (one at
    // a lower count does not): neither a rising trial's first decode (when it
    // has more) nor the decode after a trial is judged, and a trial is judged
    // on the least of its others, so that one decode the machine disturbed
    // decides nothing.
    bool    skip_decode_after_trial = true;
    // Trial slots a losing count waits out at most (each loss in a row
    // doubles the wait), and what one that collapsed twice in a row waits
    // out: even cut off, its trial costs kCollapsed (thread-tuning.h) times a
    // decode, and the decode again. One collapse alone waits as a loss: a
    // decode the machine disturbed looks the same.
    int32_t most_skipped_trials     = 16;
    int32_t skipped_after_collapse  = 64;
    // A lower count that lost is tried again only when the chosen one has
    // become slower than the lower one was in that trial (the machine is
    // busier): more work elsewhere makes no count faster, so before that it
    // cannot win, and each trial below costs much.
    bool    lower_only_when_slower  = false;
};

// Single tokens: many a turn, each cheap. The first at a higher count pays
// for waking its threads, and the next few still run slower (on the
// benchmark's mixture of experts, 13.5, 4.8 and 4.0 ms against 3.0 once warm).
inline constexpr count_judge_rules kTokenJudgeRules{16, 8, 8, 4, true, 16, 64, false};
// Prompt batches: a few a turn, each long enough to judge alone, and each
// trial at a slower count costs a good part of a turn's prompt.
inline constexpr count_judge_rules kBatchJudgeRules{1, 1, 3, 1, false, 32, 128, true};

// Two judged decodes of a trial, both this much slower than the chosen
// count's, end the trial lost: the decodes left could hardly make up for it,
// and each costs as much (one alone may have been disturbed).
inline constexpr double kLostAtOnce = 1.25;
// A trial this much faster than the chosen count wins at once; one between
// this and kClearlyFaster (thread-tuning.h) wins when the next trial of the
// same count confirms it.
inline constexpr double kFasterAtOnce = 0.8;

class count_judge {
public:
    count_judge() = default;
    // ladder: the counts that may be tried, lowest first; chosen: where the
    // judging starts (the ladder's count nearest below it).
    count_judge(const count_judge_rules & rules, std::vector<int32_t> ladder, int32_t chosen);

    bool    judging() const { return !ladder_.empty(); }
    int32_t chosen() const;

    // The count the next decode should run at: the chosen one, or now and
    // then a neighbour, never above highest (the processors free now; a
    // chosen count above it steps down to it).
    int32_t next_count(int32_t highest);
    // While a trial is under way: the seconds per token past which its
    // decode should be cut off, the count having collapsed; 0 otherwise.
    double trial_cut_off() const;
    // What a decode at count took, per token (a decode cut off: at least the
    // cut-off). A count other than the one next_count gave is left out.
    void observe(int32_t count, double seconds_per_token);
    // The chosen count is set from outside (a collapse was seen): judging
    // goes on from it, with what it knew of the other counts.
    void choose(int32_t count);

private:
    struct count_state {
        int32_t skip        = 0;      // trial slots still to wait out
        int32_t losses      = 0;      // trials lost in a row
        bool    faster_once = false;  // the last trial was faster, not by enough to win alone
        bool    collapsed   = false;  // the last trial collapsed
        double  lost_at     = 0;      // seconds per token of its last trial, when that one lost
        bool    tried       = false;
    };

    int32_t index_of(int32_t count) const;
    int32_t pick_neighbour(int32_t highest);
    void    judge_trial();
    bool    first_trial_decode() const;
    bool    rising_trial() const;

    count_judge_rules        rules_{};
    std::vector<int32_t>     ladder_;
    std::vector<count_state> states_;
    std::vector<double>      recent_;  // the chosen count's latest decodes, oldest first
    std::vector<double>      trial_seconds_;  // the judged decodes of the trial under way
    int32_t                  chosen_         = 0;  // ladder index
    int32_t                  trial_          = -1; // ladder index of the trial under way
    int32_t                  trial_left_     = 0;
    int32_t                  since_trial_    = 0;  // decodes at the chosen count since the last slot
    bool                     after_trial_    = false;
    bool                     upward_first_   = true;
};
