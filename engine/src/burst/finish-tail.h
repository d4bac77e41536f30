// The end shared by the finishing exports: the turn goes idle, the KV cache
// keeps only the head of the last prompt, the answer is copied out and
// burst_stats are filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int32_t k_burst_stats_len = 12;

// The head of the last prompt kept for the next turn's prefix reuse.
inline constexpr size_t k_kept_head_tokens     = 36;
inline constexpr size_t k_min_kept_head_tokens = 16;

// Empties KV sequences 1 to 7 and keeps the first 36 tokens of the main
// history in sequence 0, or nothing when the history holds fewer than 16.
// Shared by the finishing exports and the branch turn.
void trim_main_kv();

// Runs under the engine mutex after the answer guard gave score. r is the
// road's result; slot11 the road's own figure. Returns the export's result.
int32_t burst_finish_tail(const std::string & answer, int32_t r, double score, double slot11, char * buf,
                          int32_t cap, int32_t * out_len, double * stats);
