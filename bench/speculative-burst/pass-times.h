// Decode passes of the engine's two contexts timed on their own: what a
// drafting cycle is made of, at the thread counts the contexts hold and at
// fixed counts beside them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The row counts of a verification that are timed: a cycle's verification is
// padded to 4 or 8 rows (a single row when it has no drafts).
inline constexpr std::array<int32_t, 2> k_pass_verify_rows = {4, 8};

struct pass_times {
    int32_t main_threads = 0;    // single tokens / batches of the main context
    int32_t main_batch   = 0;
    int32_t sec_threads  = 0;
    int32_t sec_batch    = 0;
    double  main_one_ms  = 0.0;  // the main model, one row
    double  sec_one_ms   = 0.0;  // the secondary model, one row
    // Per entry of k_pass_verify_rows: the main model's verification alone,
    // the same at the batch threads it keeps beside drafting ahead, and that
    // one with the secondary's single rows run beside it as such a cycle runs
    // them (its milliseconds, and the secondary's per row meanwhile).
    std::array<double, 2> main_verify_ms{};
    std::array<double, 2> main_beside_ms{};
    std::array<double, 2> main_side_ms{};
    std::array<double, 2> sec_side_ms{};
    double  sec_prompt_ms = 0.0;  // the secondary model, k_pass_prompt_rows rows (a prompt's catch-up)
};

inline constexpr int32_t k_pass_samples     = 7;
inline constexpr int32_t k_pass_prompt_rows = 64;

// Times each pass in turns (medians) after what each context's memory holds,
// then removes what it decoded: first at the counts the contexts hold, then
// with both at each of fixed_counts threads (the counts are put back after).
// Call under the engine mutex with both contexts loaded.
std::vector<pass_times> measure_pass_times(const std::vector<int32_t> & fixed_counts);
