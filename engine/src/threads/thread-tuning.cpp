/*
 * Finds the fastest thread count by timing a few of them, then watches whether that choice still
 * holds. climb_thread_counts walks a ladder of counts through the caller's timing function and
 * keeps the best in its result. A speed_watch is first given the expected time by reset, then fed
 * by observe, and answers from a ring of recent timings and a run of very slow ones.
 */
#include "threads/thread-tuning.h"

#include <algorithm>

std::vector<int32_t> thread_count_ladder(int32_t cap) {
    cap = std::max(cap, 1);
    std::vector<int32_t> counts;
    // The strict comparison keeps the cap from being listed twice: a cap of 8 gives 1, 2, 4, 8,
    // and a cap of 6 gives 1, 2, 4, 6.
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
        // The first timing is taken whatever it is; after it, a best of 10 ms is replaced only by
        // one under 9.5 ms.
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
    // Going up is tried only from the starting count itself: when that one failed and a lower one
    // was timed, the higher counts are left alone.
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
        // A single unusable timing on their side voids the whole comparison, since dropping the
        // pair would hide it.
        if (theirs[i] <= 0) {
            return -1;
        }
        ratios.push_back(ours[i] / theirs[i]);
    }
    return middle_timing(ratios);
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
    // One token at or below the limit sets the run back to zero.
    collapsed_ = seconds_per_token > expected_ * kCollapseSlower ? collapsed_ + 1 : 0;
    if (recent_.size() < static_cast<size_t>(kTokens)) {
        recent_.push_back(seconds_per_token);
    } else {
        // Once the window is full, next_ points at the oldest timing. The order in the ring does
        // not matter, as middle_timing sorts its own copy.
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
