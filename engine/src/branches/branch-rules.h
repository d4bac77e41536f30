// The counting rules of the branch turn: how long channels run, how much
// prompt fits beside them, their sampler seeds, the order channels enter a
// pass's batches and how a channel's text takes each new token.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Tokens per channel: max_tokens bounded to 12 (13 with four channels), and
// never below 10.
int32_t channel_token_limit(int32_t max_tokens, int32_t channels);

// Prompt tokens that fit beside every channel's opening and its limit + 4
// generated positions, plus a margin of 32; at least 64.
int32_t branch_prompt_budget(int32_t n_ctx, int32_t limit, int32_t channels, int32_t opening_width);

// The random pick of channel k: S - k * 1640531535 in 32-bit arithmetic.
uint32_t channel_seed(uint32_t base, int32_t channel);

// The batches of one pass: with more than 4 experts per token, four channels
// go as {0, 1} and {2, 3}; otherwise all channels in one group. Within group g
// the channels go ascending when g + pass is even, descending when odd.
std::vector<std::vector<int32_t>> pass_groups(int32_t channels, int32_t experts_per_token, int32_t pass);

// Slot 9 of the branch statistics: the slab figure (which already counts the
// staging buffers) times 16, plus the channel count below 16.
double pack_slab_and_channels(double slab_mib, int32_t channels);

// One channel's text as its tokens arrive.
struct channel_text {
    std::string text;
    int32_t     generated = 0;
    bool        done      = false;
};

enum class channel_take { go_on, feed_blank, done };

// An end of generation (or a harmony control text): ends a channel that has
// 5 tokens or 32 bytes; a shorter one turns its final period into a comma, adds
// a blank and is fed the blank token (counted as generated).
channel_take channel_take_end(channel_text & ch);
// A rendered piece (possibly empty): appended, then a line feed at byte 36 or
// later cuts a long text, and from 5 tokens the first complete sentence ends it.
channel_take channel_take_piece(channel_text & ch, const std::string & piece);
