// The sampling chain of a turn at temperature: top-k, top-p and min-p, a
// repetition penalty over the last tokens sampled, the temperature and a
// seeded random pick. Main turns and branch channels differ only in the
// penalty and the seed.
#pragma once

#include <llama.h>

#include <cstdint>

// How many of the latest sampled tokens the repetition penalty looks back on.
inline constexpr int32_t k_sampler_penalty_window = 64;

llama_sampler * sampling_chain(int32_t n_vocab, float repeat_penalty, float temperature, uint32_t seed);

// A branch channel's chain: greedy when the turn's temperature is 0.01 or less
// or the channel role's 0.02 or less; else sampling at the role's temperature
// with a repetition penalty of 1.1.
llama_sampler * channel_sampling_chain(int32_t n_vocab, float turn_temperature, float role_temperature, uint32_t seed);
