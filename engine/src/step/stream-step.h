// The body of the streaming step exports (cv_g72_08_v2, cv_g72_09,
// cv_g72_08): one token step, the answer text and its cuts, the answer guard
// at the end of the turn, the text handed out in pieces of at most cap bytes,
// and step_stats.
#pragma once

#include "step/token-source.h"

#include <cstdint>

inline constexpr int32_t k_step_stats_len = 10;

// Runs under the engine mutex, with the arguments checked and a turn ready
// (main model, context and sampler). Returns > 0 while more text follows, 0
// once the turn is over and all of its text was handed out, or -(r)-10 when a
// token's decode failed (reported once the text before it was handed out).
int32_t stream_step(token_source & source, char * buf, int32_t cap, int32_t * out_len, double * stats);

// Slots 0-9 of the statistics every step and finishing export returns: tokens,
// tokens per second and the expert stream's figures. At the end of a turn the
// stream's figures are final and kept for the calls after it.
void fill_step_stats(double * stats, bool turn_over);

// Start of a trailing comma or semicolon that the short answer's clause cut
// may still replace with a full stop; text.size() when there is none or the
// cut does not apply to the running turn.
size_t clause_cut_hold_start(const std::string & text);
