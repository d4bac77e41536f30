#include "threads/count-judge.h"

#include "threads/thread-tuning.h"

#include <algorithm>

count_judge::count_judge(const count_judge_rules & rules, std::vector<int32_t> ladder, int32_t chosen)
    : rules_(rules), ladder_(std::move(ladder)), states_(ladder_.size()) {
    rules_.reference_decodes      = std::max(rules_.reference_decodes, 1);
    rules_.kept_decodes           = std::max(rules_.kept_decodes, rules_.reference_decodes);
    rules_.trial_decodes          = std::max(rules_.trial_decodes, 1);
    rules_.decodes_between_trials = std::max(rules_.decodes_between_trials, 1);
    chosen_                       = std::max(index_of(chosen), 0);
}

int32_t count_judge::index_of(int32_t count) const {
    int32_t at = -1;
    for (size_t i = 0; i < ladder_.size() && ladder_[i] <= count; ++i) {
        at = static_cast<int32_t>(i);
    }
    return at;
}

int32_t count_judge::chosen() const {
    return judging() ? ladder_[static_cast<size_t>(chosen_)] : 0;
}

void count_judge::choose(int32_t count) {
    if (!judging()) {
        return;
    }
    chosen_ = std::max(index_of(count), 0);
    states_[static_cast<size_t>(chosen_)] = {};
    recent_.clear();
    trial_       = -1;
    trial_left_  = 0;
    trial_seconds_.clear();
    since_trial_ = 0;
    after_trial_ = true;  // the count changed under the next decode
}

// The neighbour a slot tries, -1 when both wait out losses. Every slot that
// finds a neighbour waiting counts one off its wait.
int32_t count_judge::pick_neighbour(int32_t highest) {
    std::vector<int32_t> ready;
    for (const int32_t i : {chosen_ + 1, chosen_ - 1}) {
        if (i < 0 || i >= static_cast<int32_t>(ladder_.size()) || ladder_[static_cast<size_t>(i)] > highest) {
            continue;
        }
        count_state & s = states_[static_cast<size_t>(i)];
        const bool may_win_now = !recent_.empty() && recent_.back() > s.lost_at;
        if (i < chosen_ && rules_.lower_only_when_slower && s.tried && !may_win_now) {
            continue;
        }
        if (s.skip > 0) {
            --s.skip;
        } else {
            ready.push_back(i);
        }
    }
    if (ready.empty()) {
        return -1;
    }
    if (ready.size() == 1) {
        return ready[0];
    }
    // A trial to confirm goes first; else the two take turns.
    for (const int32_t i : ready) {
        if (states_[static_cast<size_t>(i)].faster_once) {
            return i;
        }
    }
    const int32_t up = ready[0], down = ready[1];
    const int32_t pick = upward_first_ ? up : down;
    upward_first_      = !upward_first_;
    return pick;
}

int32_t count_judge::next_count(int32_t highest) {
    if (!judging()) {
        return 0;
    }
    // Threads beyond the free processors would wait for the other work at
    // every hand-over.
    const int32_t allowed = std::max(index_of(highest), 0);
    if (chosen_ > allowed) {
        choose(ladder_[static_cast<size_t>(allowed)]);
    }
    if (trial_left_ > 0 && trial_ > allowed) {
        trial_left_ = 0;  // fewer processors free than when it began: it ends untimed
        trial_      = -1;
        trial_seconds_.clear();
    }
    if (trial_left_ > 0) {
        return ladder_[static_cast<size_t>(trial_)];
    }
    if (since_trial_ >= rules_.decodes_between_trials &&
        static_cast<int32_t>(recent_.size()) >= rules_.reference_decodes) {
        since_trial_  = 0;
        const int32_t n = pick_neighbour(highest);
        if (n >= 0) {
            trial_      = n;
            trial_left_ = rules_.trial_decodes;
            trial_seconds_.clear();
            return ladder_[static_cast<size_t>(n)];
        }
    }
    return chosen();
}

bool count_judge::rising_trial() const {
    return trial_left_ > 0 && trial_ > chosen_;
}

// The first of several decodes of a rising trial, which pays for waking the
// threads.
bool count_judge::first_trial_decode() const {
    return rules_.skip_decode_after_trial && rules_.trial_decodes > 1 && rising_trial() &&
           trial_left_ == rules_.trial_decodes;
}

double count_judge::trial_cut_off() const {
    const double reference = trial_left_ > 0 ? middle_timing(recent_) : -1;
    if (reference <= 0) {
        return 0;
    }
    // Waking the threads may cost a token's time again, not a collapse's.
    return reference * kCollapsed * (first_trial_decode() ? 2 : 1);
}

void count_judge::observe(int32_t count, double seconds_per_token) {
    if (!judging() || seconds_per_token <= 0) {
        return;
    }
    if (trial_left_ > 0 && count == ladder_[static_cast<size_t>(trial_)]) {
        const double reference = middle_timing(recent_);
        const bool   first     = first_trial_decode();
        --trial_left_;
        if (first) {
            // A first decode cut off (twice a collapse) counts as a collapse.
            if (reference > 0 && seconds_per_token >= reference * kCollapsed * 2) {
                trial_seconds_.assign(1, seconds_per_token);
                trial_left_ = 0;
                judge_trial();
            }
            return;
        }
        trial_seconds_.push_back(seconds_per_token);
        // A count that is clearly slower, or collapses, shows it soon: the
        // trial ends there rather than cost more.
        const bool lost = trial_seconds_.size() >= 2 &&
                          *std::min_element(trial_seconds_.begin(), trial_seconds_.end()) >= reference * kLostAtOnce;
        if (trial_left_ == 0 || (reference > 0 && (lost || seconds_per_token >= reference * kCollapsed))) {
            trial_left_ = 0;
            judge_trial();
        }
        return;
    }
    if (count != chosen()) {
        return;
    }
    ++since_trial_;
    if (after_trial_ && rules_.skip_decode_after_trial) {
        after_trial_ = false;
        return;
    }
    after_trial_ = false;
    recent_.push_back(seconds_per_token);
    if (static_cast<int32_t>(recent_.size()) > rules_.kept_decodes) {
        recent_.erase(recent_.begin());
    }
}

void count_judge::judge_trial() {
    const int32_t tried = trial_;
    trial_              = -1;
    after_trial_        = true;
    const double reference = middle_timing(recent_);
    if (reference <= 0 || trial_seconds_.empty()) {
        trial_seconds_.clear();
        return;
    }
    const double seconds_per_token = *std::min_element(trial_seconds_.begin(), trial_seconds_.end());
    trial_seconds_.clear();
    const double  ratio = seconds_per_token / reference;
    count_state & s     = states_[static_cast<size_t>(tried)];
    s.tried             = true;
    if (ratio < kFasterAtOnce || (ratio < kClearlyFaster && s.faster_once)) {
        // The count left behind was just slower (it took reference): it
        // waits a slot.
        count_state & left = states_[static_cast<size_t>(chosen_)];
        left               = {1, 1, false, false, reference, true};
        // The walk goes on the way that paid: the next count that way is
        // tried as soon as it may be.
        const int32_t beyond = tried + (tried - chosen_);
        if (beyond >= 0 && beyond < static_cast<int32_t>(ladder_.size())) {
            states_[static_cast<size_t>(beyond)] = {};
        }
        chosen_ = tried;
        s       = {};
        s.tried = true;
        recent_.assign(1, seconds_per_token);
        after_trial_ = false;  // the next decode stays at the count just judged
        return;
    }
    const bool collapsed_before = s.collapsed;
    s.collapsed                 = ratio >= kCollapsed;
    if (ratio < kClearlyFaster) {
        s.faster_once = true;
        s.lost_at     = 0;
        return;
    }
    s.faster_once = false;
    s.lost_at     = seconds_per_token;
    s.losses      = std::min(s.losses + 1, 31);
    s.skip        = s.collapsed && collapsed_before
                        ? rules_.skipped_after_collapse
                        : std::min(int32_t{1} << std::min(s.losses - 1, 30), rules_.most_skipped_trials);
}
