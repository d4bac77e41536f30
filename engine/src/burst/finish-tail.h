// The end shared by the finishing exports: the turn goes idle, the KV cache
// keeps only the head of the last prompt, the answer is copied out and
// burst_stats are filled.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int32_t k_burst_stats_len = 12;

// Runs under the engine mutex after the answer guard gave score. r is the
// road's result; slot11 the road's own figure. Returns the export's result.
int32_t burst_finish_tail(const std::string & answer, int32_t r, double score, double slot11, char * buf,
                          int32_t cap, int32_t * out_len, double * stats);
