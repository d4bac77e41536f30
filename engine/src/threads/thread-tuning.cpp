#include "threads/thread-tuning.h"

#include <algorithm>
#include <cmath>

std::vector<int32_t> thread_count_ladder(int32_t cap) {
    cap = std::max(cap, 1);
    std::vector<int32_t> counts;
    for (int32_t n = 1; n < cap; n *= 2) {
        counts.push_back(n);
    }
    counts.push_back(cap);
    return counts;
}

climb_result climb_thread_counts(int32_t cap, int32_t start,
                                 const std::function<double(int32_t, int32_t, double)> & time_count) {
    const std::vector<int32_t> ladder = thread_count_ladder(cap);
    int32_t first = 0;
    while (first + 1 < static_cast<int32_t>(ladder.size()) && ladder[static_cast<size_t>(first) + 1] <= start) {
        ++first;
    }
    climb_result r;
    // True when the count at ladder index i was timed and is the new best.
    const auto time_at = [&](int32_t i) {
        const int32_t n = ladder[static_cast<size_t>(i)];
        const double  t = time_count(n, r.threads, r.seconds_per_token);
        if (t < 0) {
            return false;
        }
        r.timings.push_back({n, t});
        if (r.seconds_per_token < 0 || t < r.seconds_per_token * kClearlyFaster) {
            r.threads           = n;
            r.seconds_per_token = t;
            return true;
        }
        return false;
    };
    // A count cut off before anything was timed is too many for the machine
    // as it is: the next lower one starts instead.
    int32_t timed = first;
    while (timed >= 0 && !time_at(timed)) {
        --timed;
    }
    if (timed < 0) {
        return r;  // nothing timed: the caller keeps its own count
    }
    bool went_down = false;
    for (int32_t i = timed - 1; i >= 0 && time_at(i); --i) {
        went_down = true;
    }
    if (!went_down && timed == first) {
        for (int32_t i = first + 1; i < static_cast<int32_t>(ladder.size()) && time_at(i); ++i) {
        }
    }
    return r;
}

double middle_timing(std::vector<double> timings) {
    if (timings.empty()) {
        return -1;
    }
    std::sort(timings.begin(), timings.end());
    return timings[timings.size() / 2];
}

double paired_ratio(const std::vector<double> & ours, const std::vector<double> & theirs) {
    const size_t pairs = std::min(ours.size(), theirs.size());
    if (pairs == 0) {
        return -1;
    }
    std::vector<double> ratios;
    for (size_t i = 0; i < pairs; ++i) {
        if (theirs[i] <= 0) {
            return -1;
        }
        ratios.push_back(ours[i] / theirs[i]);
    }
    return middle_timing(ratios);
}

bool load_changed_markedly(double load_then, double load_now, int32_t processors, bool timed_at_one_thread) {
    if (load_then < 0 || load_now < 0 || (timed_at_one_thread && load_now > load_then)) {
        return false;
    }
    const double step = std::max(2.0, std::max(processors, 1) / 4.0);
    return std::fabs(load_now - load_then) >= step;
}

void speed_watch::reset(double expected_seconds_per_token) {
    expected_ = expected_seconds_per_token;
    forget_recent();
}

void speed_watch::forget_recent() {
    recent_.clear();
    next_      = 0;
    collapsed_ = 0;
}

void speed_watch::observe(double seconds_per_token) {
    if (expected_ <= 0 || seconds_per_token < 0) {
        return;
    }
    collapsed_ = seconds_per_token > expected_ * kCollapseSlower ? collapsed_ + 1 : 0;
    if (recent_.size() < static_cast<size_t>(kTokens)) {
        recent_.push_back(seconds_per_token);
    } else {
        recent_[next_] = seconds_per_token;
        next_          = (next_ + 1) % recent_.size();
    }
}

bool speed_watch::much_slower() const {
    if (expected_ <= 0 || recent_.size() < static_cast<size_t>(kTokens)) {
        return false;
    }
    return middle_timing(recent_) > expected_ * kMuchSlower;
}

bool speed_watch::collapsed() const {
    return collapsed_ >= kCollapseTokens;
}

namespace {

// The ladder's count next above (up) or below n within cap; n itself when
// there is none.
int32_t ladder_neighbour(int32_t n, int32_t cap, bool up) {
    int32_t next = n;
    for (const int32_t c : thread_count_ladder(cap)) {
        if (up && c > n) {
            return c;
        }
        if (!up && c < n) {
            next = c;
        }
    }
    return next;
}

}  // namespace

void neighbour_probe::reset(int32_t chosen, int32_t cap, const probe_shape & shape) {
    shape_     = shape;
    cap_       = std::max(cap, 1);
    chosen_    = std::clamp(chosen, 1, cap_);
    up_next_   = true;
    wait_      = shape_.shortest_wait;
    cost_wait_ = 0;
    reference_ = -1;
    restart();
}

void neighbour_probe::restart() {
    trying_ = 0;
    since_  = 0;
    latest_.clear();
    trial_.clear();
}

void neighbour_probe::drop_trial() {
    if (trying_ > 0) {
        trying_ = 0;
        trial_.clear();
        wait_ = std::min(wait_, cost_wait_);
    }
}

void neighbour_probe::choose(int32_t chosen) {
    chosen_    = std::clamp(chosen, 1, cap_);
    wait_      = shape_.shortest_wait;
    reference_ = -1;
    restart();
}

void neighbour_probe::end_trial(bool won) {
    const double base = middle_timing(latest_);
    if (won) {
        up_next_   = trying_ > chosen_;  // the same way again
        chosen_    = trying_;
        latest_    = trial_;
        reference_ = middle_timing(trial_);
        // The next one further the same way, at once, when there is one.
        wait_      = ladder_neighbour(chosen_, cap_, up_next_) != chosen_ ? 0 : shape_.shortest_wait;
        cost_wait_ = 0;
    } else {
        reference_ = base;
        // In pieces at the chosen count: the trial's cost over it, times the share.
        const double cost = base > 0 ? (trial_spent_ - trial_pieces_ * base) / base * kTrialShare : 0;
        cost_wait_ = static_cast<int>(std::min<double>(std::ceil(cost), shape_.longest_wait));
        wait_      = std::clamp(std::max(wait_ * 2, cost_wait_), shape_.shortest_wait, shape_.longest_wait);
    }
    trying_ = 0;
    since_  = 0;
    trial_.clear();
}

void neighbour_probe::observe(double seconds_per_token) {
    if (seconds_per_token < 0) {
        return;
    }
    const size_t timed = static_cast<size_t>(std::max(shape_.timed, 1));
    if (trying_ > 0) {
        const double base = middle_timing(latest_);
        trial_spent_ += seconds_per_token;
        ++trial_pieces_;
        if (seconds_per_token > base * kCollapsed) {
            end_trial(false);
        } else if (untimed_left_ > 0) {
            --untimed_left_;
        } else {
            trial_.push_back(seconds_per_token);
            if (trial_.size() >= timed) {
                end_trial(middle_timing(trial_) < base * kClearlyFaster);
            }
        }
        return;
    }
    latest_.push_back(seconds_per_token);
    if (latest_.size() > timed) {
        latest_.erase(latest_.begin());
    }
    ++since_;
    if (latest_.size() < timed) {
        return;
    }
    const double now = middle_timing(latest_);
    if (reference_ > 0 && (now > reference_ * kMovedBy || now * kMovedBy < reference_)) {
        reference_ = now;
        wait_      = std::min(wait_, std::max(shape_.shortest_wait, cost_wait_));
    }
    if (since_ < wait_) {
        return;
    }
    int32_t n = ladder_neighbour(chosen_, cap_, up_next_);
    if (n == chosen_) {
        n = ladder_neighbour(chosen_, cap_, !up_next_);
    }
    up_next_ = !up_next_;
    since_   = 0;
    if (n != chosen_) {
        trying_       = n;
        untimed_left_ = shape_.untimed;
        trial_spent_  = 0;
        trial_pieces_ = 0;
    }
}
