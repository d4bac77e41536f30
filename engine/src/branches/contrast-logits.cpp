/*
 * Turns the logits of several branches into one token choice. The many-branch road averages the
 * rows into one buffer, which the penalty and the argmax can then work on; contrast_logits does
 * the whole chain for two rows and also reports how far they agree on the pick. Nothing is kept
 * between calls: buffers and emitted history belong to the caller.
 */
#include "branches/contrast-logits.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int32_t k_max_tokens      = 1024;
constexpr float   k_max_contrast    = 2.0f;
constexpr int32_t k_margin          = 32;
constexpr size_t  k_penalty_window  = 48;
constexpr float   k_penalty         = 1.08f;
constexpr float   k_third           = 0.33333334f;
}  // namespace

center_tap_args center_tap_normalise(int32_t n_branch_sel, int32_t max_tokens, float k) {
    // NaN fails both comparisons, so it falls to 0 the same way as a value out of range.
    return {n_branch_sel < 6 ? 3 : 6, std::max(std::min(max_tokens, k_max_tokens), 1),
            (k >= 0.0f && k <= k_max_contrast) ? k : 0.0f};
}

int32_t center_tap_prompt_budget(int32_t n_ctx, int32_t branches, int32_t prefix_len, int32_t max_tokens) {
    // With n_ctx 4096, 6 branches, a prefix of 20 and 256 new tokens: 4096 - 6 * 276 - 32 = 2408.
    return std::max(n_ctx - branches * (prefix_len + max_tokens) - k_margin, k_margin);
}

// An empty span also gives 0, so the result is a usable index only when there is at least one
// value.
int32_t argmax_lowest(std::span<const float> v) {
    int32_t best = 0;
    for (size_t i = 1; i < v.size(); ++i) {
        if (v[i] > v[static_cast<size_t>(best)]) {
            best = static_cast<int32_t>(i);
        }
    }
    return best;
}

void penalise_emitted(std::vector<float> & c, std::span<const int32_t> emitted) {
    std::vector<int32_t> taken;
    const size_t from = emitted.size() > k_penalty_window ? emitted.size() - k_penalty_window : 0;
    for (size_t i = emitted.size(); i-- > from;) {
        const int32_t id = emitted[i];
        if (id < 0 || static_cast<size_t>(id) >= c.size() ||
            std::find(taken.begin(), taken.end(), id) != taken.end()) {
            continue;
        }
        taken.push_back(id);
        float & x = c[static_cast<size_t>(id)];
        // Both arms lower the value: 2.16 becomes 2.0 and -1.0 becomes -1.08. Dividing a negative
        // value would raise it instead.
        x = x > 0.0f ? x / k_penalty : x * k_penalty;
    }
}

int32_t count_above(std::span<const float> v, int32_t token) {
    const float at = v[static_cast<size_t>(token)];
    int32_t n = 0;
    for (float x : v) {
        if (x > at && ++n >= 3) {
            break;
        }
    }
    return n;
}

void center_tap_combine(const std::vector<const float *> & rows, int32_t n_vocab, float k, std::vector<float> & c) {
    c.resize(static_cast<size_t>(n_vocab));
    for (int32_t i = 0; i < n_vocab; ++i) {
        const float a = (rows[1][i] + rows[0][i] + rows[2][i]) * k_third;
        if (rows.size() < 6) {
            c[static_cast<size_t>(i)] = a;
        } else {
            const float n = (rows[4][i] + rows[3][i] + rows[5][i]) * k_third;
            // With a = 2, n = 1 and k = 0.5 the result is 2.5; k = 0 leaves the positive mean as
            // it is.
            c[static_cast<size_t>(i)] = (a - n) * k + a;
        }
    }
}

contrast_pick contrast_logits(std::span<const float> a, std::span<const float> b, float k,
                              std::span<const int32_t> emitted) {
    std::vector<float> c(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        c[i] = (a[i] - b[i]) * k + a[i];
    }
    penalise_emitted(c, emitted);
    const int32_t token = argmax_lowest(c);
    // Ranked in the raw a, not in c, so contrast and penalty can move the pick down: none above
    // gives 100, one or two 66.67, three or more 33.33.
    const int32_t above = count_above(a, token);
    const double  agreement = above == 0 ? 100.0 : above < 3 ? 66.66666666666667 : 33.333333333333336;
    return {token, agreement,
            std::fabs(static_cast<double>(a[static_cast<size_t>(token)]) - static_cast<double>(b[static_cast<size_t>(token)]))};
}
