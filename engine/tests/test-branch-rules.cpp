// The counting rules of the branch turn, without a model: channel token
// limit, prompt budget, sampler seeds, pass groups, the packed slot and how a
// channel's text takes an end of generation or a piece.
#include "branches/branch-rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(BranchRules, ChannelTokenLimit) {
    struct row { int32_t max_tokens, channels, limit; };
    for (const row r : {row{5, 2, 10}, row{5, 4, 10}, row{0, 2, 10}, row{11, 2, 11}, row{512, 2, 12},
                        row{512, 4, 13}, row{13, 4, 13}, row{12, 4, 12}}) {
        EXPECT_EQ(channel_token_limit(r.max_tokens, r.channels), r.limit) << r.max_tokens << " " << r.channels;
    }
}

TEST(BranchRules, PromptBudget) {
    struct row { int32_t n_ctx, limit, channels, width, budget; };
    for (const row r : {row{4096, 12, 2, 3, 4096 - 32 - 32 - 6}, row{4096, 13, 4, 5, 4096 - 68 - 32 - 20},
                        row{100, 12, 4, 5, 64}, row{0, 10, 2, 1, 64}}) {
        EXPECT_EQ(branch_prompt_budget(r.n_ctx, r.limit, r.channels, r.width), r.budget);
    }
}

TEST(BranchRules, SeedsStepBackByTheFixedConstantAndWrap) {
    const uint32_t from5[]   = {5u, 2654435766u, 1013904231u, 3668339992u};
    const uint32_t fromTop[] = {4294967280u, 2654435745u, 1013904210u, 3668339971u};
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(channel_seed(5u, k), from5[k]) << k;
        EXPECT_EQ(channel_seed(0xFFFFFFF0u, k), fromTop[k]) << k;
    }
}

TEST(BranchRules, PassGroupsAndTheirOrder) {
    using groups = std::vector<std::vector<int32_t>>;
    struct row { int32_t channels, experts, pass; groups expect; };
    const row rows[] = {
        {2, 2, 0, {{0, 1}}},
        {2, 2, 1, {{1, 0}}},
        {2, 8, 1, {{1, 0}}},  // two channels never split
        {4, 4, 0, {{0, 1, 2, 3}}},
        {4, 4, 3, {{3, 2, 1, 0}}},
        {4, 0, 0, {{0, 1, 2, 3}}},  // no expert figure counts as one
        {4, 5, 0, {{0, 1}, {3, 2}}},
        {4, 8, 1, {{1, 0}, {2, 3}}},
    };
    for (const row & r : rows) {
        EXPECT_EQ(pass_groups(r.channels, r.experts, r.pass), r.expect) << r.channels << " " << r.experts << " "
                                                                         << r.pass;
    }
}

TEST(BranchRules, SlabFigureAndChannelsShareOneSlot) {
    for (const int32_t n : {2, 4}) {
        for (const double slab : {204.0, 204.9, 1234.5}) {
            const double packed = pack_slab_and_channels(slab, n);
            EXPECT_EQ(static_cast<int64_t>(packed) % 16, n);
            EXPECT_EQ(static_cast<int64_t>(packed) / 16, static_cast<int64_t>(slab));
        }
    }
}

TEST(BranchRules, EarlyEndIsBridgedLateEndFinishes) {
    struct row { std::string text; int32_t generated; channel_take take; std::string after; };
    const row rows[] = {
        {"In short, yes.", 3, channel_take::feed_blank, "In short, yes, "},
        {"In short, yes", 3, channel_take::feed_blank, "In short, yes "},
        {"In short, yes ", 4, channel_take::feed_blank, "In short, yes "},
        {"", 0, channel_take::feed_blank, ""},
        {"In short, yes.", 5, channel_take::done, "In short, yes."},
        {std::string(32, 'a'), 1, channel_take::done, std::string(32, 'a')},
    };
    for (const row & r : rows) {
        channel_text ch{r.text, r.generated, false};
        EXPECT_EQ(channel_take_end(ch), r.take) << r.text;
        EXPECT_EQ(ch.text, r.after) << r.text;
        EXPECT_EQ(ch.done, r.take == channel_take::done);
        EXPECT_EQ(ch.generated, r.generated + (r.take == channel_take::feed_blank ? 1 : 0));
    }
}

TEST(BranchRules, PiecesJoinCutAtALateLineFeedOrAtTheFirstSentence) {
    // The first piece is joined to the opening with a blank.
    channel_text a{"Specifically,", 0, false};
    EXPECT_EQ(channel_take_piece(a, "rivers"), channel_take::go_on);
    EXPECT_EQ(a.text, "Specifically, rivers");

    // A line feed from byte 36 on ends a long text there.
    channel_text b{"Specifically, the river carries silt and", 6, false};
    EXPECT_EQ(channel_take_piece(b, " sand\nNext"), channel_take::done);
    EXPECT_EQ(b.text, "Specifically, the river carries silt and sand");

    // Too early for the line-feed cut: six tokens are needed before this one.
    channel_text c{"Specifically, the river carries silt and", 4, false};
    EXPECT_EQ(channel_take_piece(c, " sand\nNext"), channel_take::go_on);

    // From five tokens a complete first sentence ends the channel.
    channel_text d{"Specifically, the river carries fine silt to the sea", 4, false};
    EXPECT_EQ(channel_take_piece(d, ". Then"), channel_take::done);
    EXPECT_EQ(d.text, "Specifically, the river carries fine silt to the sea.");
    channel_text e{"Specifically, the river carries fine silt to the sea", 3, false};
    EXPECT_EQ(channel_take_piece(e, ". Then"), channel_take::go_on);
    EXPECT_EQ(e.generated, 4);
}

}  // namespace
