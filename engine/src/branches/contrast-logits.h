// The picking rules of center-tap decoding: the arguments as the call reads
// them, the combination of branch logits, the repetition penalty over the
// emitted tokens and the contrastive pick of the two-branch road.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct center_tap_args {
    int32_t branches;    // 3 below a selection of 6, else 6
    int32_t max_tokens;  // 1..1024
    float   k;           // contrast factor in 0..2; anything else (NaN too) is 0
};
center_tap_args center_tap_normalise(int32_t n_branch_sel, int32_t max_tokens, float k);

// Prompt tokens that fit beside every branch's prefix and its generated
// tokens, each branch holding its own cells, plus a margin of 32; at least 32.
int32_t center_tap_prompt_budget(int32_t n_ctx, int32_t branches, int32_t prefix_len, int32_t max_tokens);

// Index of the largest value; the lowest index wins a tie.
int32_t argmax_lowest(std::span<const float> v);

// Divides positive values (multiplies others) by 1.08 for each distinct id
// among the last 48 emitted tokens, newest first, at most 48 ids.
void penalise_emitted(std::vector<float> & c, std::span<const int32_t> emitted);

// Indices whose value is strictly above v[token], counted up to 3.
int32_t count_above(std::span<const float> v, int32_t token);

// Three branches: the positive mean; six: the positive mean pushed away from
// the negative mean by k. rows are the branches' logits in branch order.
void center_tap_combine(const std::vector<const float *> & rows, int32_t n_vocab, float k, std::vector<float> & c);

struct contrast_pick {
    int32_t token;
    double  agreement;   // 100, 66.67 or 33.33 by how many a-values beat a[token]
    double  difference;  // |a[token] - b[token]|
};
contrast_pick contrast_logits(std::span<const float> a, std::span<const float> b, float k,
                              std::span<const int32_t> emitted);
