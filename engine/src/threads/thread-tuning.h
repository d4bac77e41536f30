// Choosing a context's compute threads from timings rather than from the
// machine's load alone: on a busy machine a few sleeping-waiting threads can
// beat one, or collapse to a fraction of it, and only a timing tells which.
// These are the plain rules; compute-threads.cpp does the timing.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// A count must be at least this much faster (in seconds per token, against
// the best before it) to be taken: closer than that, one timing on a shared
// machine cannot tell two counts apart, and the smaller one leaves more room.
inline constexpr double kClearlyFaster = 0.95;

// A timing this many times the best so far ends the count's timing at once:
// the count has collapsed, and more tokens at it would only cost time.
inline constexpr double kCollapsed = 3.0;

// The counts tried: 1, 2, 4, ... and the cap itself (at least 1).
std::vector<int32_t> thread_count_ladder(int32_t cap);

struct timed_count {
    int32_t threads           = 1;
    double  seconds_per_token = -1;
};

struct climb_result {
    int32_t                  threads           = 1;   // the fastest count timed
    double                   seconds_per_token = -1;  // its timing; -1 when none was timed
    std::vector<timed_count> timings;                 // in the order they were taken
};

// Times the ladder's count nearest below start (the count the load
// suggests; a lower one when that timing fails), then walks down the ladder
// while each count is clearly faster than the best before it, and, when the
// first step down was not, up the same way; gives the fastest. time_count
// gets the count, the best count so far and its timing (-1 for the first)
// and gives seconds per token on the scale of that timing, or a negative
// figure when the timing failed or was cut off, which ends that direction.
climb_result climb_thread_counts(
    int32_t cap, int32_t start,
    const std::function<double(int32_t threads, int32_t best_threads, double best)> & time_count);

// The middle of a few timings (the upper one of two), -1 for none.
double middle_timing(std::vector<double> timings);

// How a count's timings compare with the best count's, taken in pairs at the
// same moments: the middle of the pairs' ratios (the upper one of two), so
// that of three pairs or more one disturbed on either side decides nothing.
// -1 when there is nothing to compare.
double paired_ratio(const std::vector<double> & ours, const std::vector<double> & theirs);

// Watches the time per token at the chosen count against its timing: a count
// that has become much slower (the machine filled up after it was timed)
// shows in a few tokens, long before the load average follows.
class speed_watch {
public:
    static constexpr int    kTokens          = 8;     // the watched window
    static constexpr double kMuchSlower      = 4.0;   // times the timed speed
    static constexpr int    kCollapseTokens  = 2;     // in a row, at
    static constexpr double kCollapseSlower  = 10.0;  // times the timed speed

    void reset(double expected_seconds_per_token);
    void observe(double seconds_per_token);
    // The middle of the last kTokens tokens is over kMuchSlower times the
    // expected time; false before the window is full.
    bool much_slower() const;
    // The last kCollapseTokens tokens each took over kCollapseSlower times
    // the expected time: the count no longer fits the machine at all, and
    // waiting for the window would cost seconds.
    bool collapsed() const;
    // Starts a new window, expecting the same.
    void forget_recent();

private:
    double              expected_ = -1;
    std::vector<double> recent_;
    size_t              next_      = 0;
    int                 collapsed_ = 0;  // tokens in a row over kCollapseSlower
};
