// Decode passes of the engine's two contexts timed on their own: what a
// drafting cycle is made of, at the thread counts the contexts hold and at
// fixed counts beside them.
#pragma once

#include <cstdint>
#include <vector>

struct pass_times {
    int32_t main_threads = 0;    // single tokens / batches of the main context
    int32_t main_batch   = 0;
    int32_t sec_threads  = 0;
    int32_t sec_batch    = 0;
    double  main_one_ms    = 0.0;  // the main model, one row
    double  main_verify_ms = 0.0;  // the main model, k_pass_verify_rows rows
    double  main_beside_ms = 0.0;  // the same at the batch threads it keeps beside drafting ahead
    double  sec_one_ms     = 0.0;  // the secondary model, one row
    // A verification beside drafting ahead and the secondary's single rows
    // meanwhile, run side by side as such a cycle runs them.
    double  main_side_ms   = 0.0;
    double  sec_side_ms    = 0.0;
    double  sec_prompt_ms  = 0.0;  // the secondary model, k_pass_prompt_rows rows (a prompt's catch-up)
};

inline constexpr int32_t k_pass_samples     = 7;
inline constexpr int32_t k_pass_verify_rows = 8;
inline constexpr int32_t k_pass_prompt_rows = 64;
inline constexpr int32_t k_pass_ahead_steps = 7;

// Times each pass in turns (medians) after what each context's memory holds,
// then removes what it decoded: first at the counts the contexts hold, then
// with both at each of fixed_counts threads (the counts are put back after).
// Call under the engine mutex with both contexts loaded.
std::vector<pass_times> measure_pass_times(const std::vector<int32_t> & fixed_counts);
