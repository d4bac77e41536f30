/*
 * Holds the arithmetic and text rules of the branch turn, with no engine state. The first
 * functions turn channel counts and context size into limits, seeds and batch groups; the last two
 * take each sampled token into a channel_text and decide whether the channel goes on. Both of
 * these share the generated counter and the done flag, so a caller stops feeding a channel once
 * done is set.
 */
#include "branches/branch-rules.h"

#include "prompt/text-ops.h"
#include "step/sentence-cut.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int32_t  k_min_limit            = 10;
constexpr int32_t  k_limit_two            = 12;
constexpr int32_t  k_limit_four           = 13;
constexpr int32_t  k_generated_margin     = 4;
constexpr int32_t  k_budget_margin        = 32;
constexpr int32_t  k_min_budget           = 64;
constexpr uint32_t k_seed_step            = 1640531535u;  // kept as is: changing it changes every sampled answer
constexpr int32_t  k_group_experts        = 4;
constexpr int32_t  k_min_tokens_to_end    = 5;
constexpr size_t   k_min_bytes_to_end     = 32;
constexpr int32_t  k_lf_cut_min_tokens    = 6;
constexpr size_t   k_lf_cut_min_bytes     = 40;
constexpr size_t   k_lf_cut_min_at        = 36;
constexpr size_t   k_sentence_min_len     = 36;
constexpr int32_t  k_sentence_min_spaces  = 5;
}  // namespace

int32_t channel_token_limit(int32_t max_tokens, int32_t channels) {
    return std::max(k_min_limit, std::min(max_tokens, channels > 2 ? k_limit_four : k_limit_two));
}

// With n_ctx 2048, limit 13, four channels and openings of 3 tokens: 2048 - 17 * 4 - 32 - 12 =
// 1936.
int32_t branch_prompt_budget(int32_t n_ctx, int32_t limit, int32_t channels, int32_t opening_width) {
    return std::max(k_min_budget,
                    n_ctx - (limit + k_generated_margin) * channels - k_budget_margin - channels * opening_width);
}

uint32_t channel_seed(uint32_t base, int32_t channel) {
    return base - static_cast<uint32_t>(channel) * k_seed_step;
}

std::vector<std::vector<int32_t>> pass_groups(int32_t channels, int32_t experts_per_token, int32_t pass) {
    const int32_t e          = std::max(experts_per_token, 1);
    const int32_t group_size = e <= k_group_experts ? 4 : 2;
    std::vector<std::vector<int32_t>> groups;
    if (channels > group_size) {
        groups = {{0, 1}, {2, 3}};
    } else {
        groups.emplace_back();
        for (int32_t k = 0; k < channels; ++k) {
            groups.back().push_back(k);
        }
    }
    // Eight experts and four channels give {0, 1}, {3, 2} on pass 0 and {1, 0}, {2, 3} on pass 1.
    for (size_t g = 0; g < groups.size(); ++g) {
        if ((static_cast<int32_t>(g) + pass) % 2 != 0) {
            std::reverse(groups[g].begin(), groups[g].end());
        }
    }
    return groups;
}

double pack_slab_and_channels(double slab_mib, int32_t channels) {
    return std::floor(slab_mib) * 16.0 + channels;
}

// The blank counts as a token, so repeated ends reach the 5 tokens and finish the channel.
// "Specifically, it is." with 3 tokens has 20 bytes and becomes "Specifically, it is, ".
channel_take channel_take_end(channel_text & ch) {
    if (ch.generated >= k_min_tokens_to_end || ch.text.size() >= k_min_bytes_to_end) {
        ch.done = true;
        return channel_take::done;
    }
    if (!ch.text.empty() && ch.text.back() == '.') {
        ch.text.back() = ',';
    }
    if (!ch.text.empty() && ch.text.back() != ' ') {
        ch.text += ' ';
    }
    ++ch.generated;
    return channel_take::feed_blank;
}

channel_take channel_take_piece(channel_text & ch, const std::string & piece) {
    const int32_t before = ch.generated;
    if (!piece.empty()) {
        normalize_punctuation(ch.text, piece.data(), static_cast<int>(piece.size()), before == 0);
    }
    ++ch.generated;
    // The search starts at the head of the text, opening included, and looks at the first line
    // feed only. before leaves out this piece, so the cut applies from the seventh token on.
    const size_t lf = ch.text.find('\n');
    if (before >= k_lf_cut_min_tokens && ch.text.size() >= k_lf_cut_min_bytes && lf != std::string::npos &&
        lf >= k_lf_cut_min_at) {
        ch.text.resize(lf);
        ch.done = true;
        return channel_take::done;
    }
    if (ch.generated >= k_min_tokens_to_end &&
        first_sentence_cut(ch.text, k_sentence_min_len, k_sentence_min_spaces, false)) {
        ch.done = true;
        return channel_take::done;
    }
    return channel_take::go_on;
}
