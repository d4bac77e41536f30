// The rules of speculative drafting without a model, and the spool file's
// chunked writes.
#include "burst/draft-acceptance.h"
#include "burst/draft-rules.h"
#include "burst/spool-writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

namespace {

// The rows sit on both sides of two upper limits. Id 151664 passes when sec_vocab is 152000, but
// 151665 gives nl even at 200000; with sec_vocab 400 the id 399 passes while 500 gives nl. A
// negative id gives nl as well.
TEST(DraftRules, TokenTranslation) {
    const llama_token nl = 13;
    struct row { llama_token t; int32_t sec_vocab; llama_token out; };
    const row rows[] = {
        {-1, 200000, nl},         {0, 200000, 0},           {151664, 152000, 151664},
        {151664, 151000, nl},     {151665, 200000, nl},     {500, 400, nl},
        {399, 400, 399},
    };
    for (const row & r : rows) {
        EXPECT_EQ(draft_translate_token(r.t, r.sec_vocab, nl), r.out) << r.t << " / " << r.sec_vocab;
    }
}

// A count needs that many tokens remaining and four more places of room than drafts: 7 needs
// remaining 7 and room 11, 3 needs remaining 3 and room 7. A mode 7 cycle that misses either limit
// falls back to 3; missing the limits for 3 means no drafts.
TEST(DraftRules, DraftLength) {
    struct row { int32_t mode, remaining, room, drafts; };
    const row rows[] = {
        {3, 100, 100, 3}, {7, 100, 100, 7},
        {7, 5, 100, 3},    // fewer than 7 left: a cycle of 3
        {7, 100, 10, 3},   // little room: a cycle of 3
        {7, 100, 11, 7},   {7, 100, 9, 3},
        {3, 2, 100, 0},    // two left: no drafts
        {3, 3, 100, 3},    {3, 100, 6, 0}, {3, 100, 7, 3},
        {7, 7, 12, 7},     {3, 0, 100, 0},
    };
    for (const row & r : rows) {
        EXPECT_EQ(draft_length(r.mode, r.remaining, r.room), r.drafts)
            << "mode " << r.mode << " remaining " << r.remaining << " room " << r.room;
    }
}

// The unpadded batch is k + 1 entries, and with k above 0 it grows to 4 or 8. Padding is given up
// when its end would reach n_ctx: for k 1 at position 96, 96 + 4 = 100 leaves the batch at 2,
// while 95 + 4 = 99 still pads to 4. For k 5 at position 92, 92 + 8 = 100 keeps it at 6.
TEST(DraftRules, VerificationBatchPadding) {
    struct row { int32_t k; bool stream; int32_t position, n_ctx, entries; };
    const row rows[] = {
        {0, false, 0, 100, 1}, {1, false, 0, 100, 4}, {2, false, 0, 100, 4}, {3, false, 0, 100, 4},
        {4, false, 0, 100, 8}, {5, false, 0, 100, 8}, {7, false, 0, 100, 8},
        {1, true, 0, 100, 2},  {5, true, 0, 100, 6},   // no padding while experts stream
        {1, false, 96, 100, 2}, {1, false, 95, 100, 4}, {5, false, 92, 100, 6},
    };
    for (const row & r : rows) {
        EXPECT_EQ(verify_batch_entries(r.k, r.stream, r.position, r.n_ctx), r.entries)
            << "k " << r.k << " stream " << r.stream << " position " << r.position;
    }
}

// Two full accepts of 3 in a row raise the mode to 7. There 5 of 7 accepted keeps it and 4 of 7
// drops it to 3.
TEST(DraftRules, DraftModeMachine) {
    struct cycle { int32_t drafted, accepted, mode_after; };
    const std::vector<std::vector<cycle>> runs = {
        {{3, 3, 3}, {3, 3, 7}, {7, 7, 7}, {7, 5, 7}, {7, 4, 3}},
        {{3, 3, 3}, {3, 2, 3}, {3, 3, 3}, {3, 3, 7}},  // a partial accept breaks the streak
        {{3, 3, 3}, {2, 2, 3}, {3, 3, 3}},             // a short draft breaks it too
        {{3, 3, 3}, {3, 3, 7}, {3, 3, 3}},             // 5 left in mode 7: 3 drafted, back to 3
    };
    for (size_t i = 0; i < runs.size(); ++i) {
        // The state carries the streak from cycle to cycle, so each run needs a new one. The third
        // run ends on one full accept; carried over, it would take the fourth run to mode 7 a
        // cycle early.
        draft_mode_state s;
        for (size_t c = 0; c < runs[i].size(); ++c) {
            draft_mode_update(s, runs[i][c].drafted, runs[i][c].accepted);
            EXPECT_EQ(s.mode, runs[i][c].mode_after) << "run " << i << " cycle " << c;
        }
    }
}

TEST(DraftRules, PenaltyIdsOrderRangeAndCap) {
    const std::vector<llama_token> drafts  = {5, 6, 7};
    const std::vector<llama_token> history = {1, 2, 3, 9, 4};
    // Newest first: accepted drafts 6 and 5, the pending 9, then the history backwards. Draft 7
    // was not accepted and stays out, and the 9 inside the history is skipped as a repeat.
    EXPECT_EQ(verify_penalty_ids(drafts, 2, 9, history, 100), (std::vector<llama_token>{6, 5, 9, 4, 3, 2, 1}));
    // The last argument is an exclusive upper limit on ids: 5, 6 and 9 drop out, 4 stays.
    EXPECT_EQ(verify_penalty_ids(drafts, 2, 9, history, 5), (std::vector<llama_token>{4, 3, 2, 1}));
    EXPECT_EQ(verify_penalty_ids({}, 0, -1, {-3, 2}, 100), (std::vector<llama_token>{2}));

    std::vector<llama_token> long_history(100);
    std::iota(long_history.begin(), long_history.end(), 0);
    // The list is capped at 64 ids: the pending 500 and the 63 newest history ids, 99 down to 37.
    const auto ids = verify_penalty_ids({}, 0, 500, long_history, 1000);
    ASSERT_EQ(ids.size(), 64u);
    EXPECT_EQ(ids.front(), 500);
    EXPECT_EQ(ids.back(), 37);
}

// The pick must depend on the text alone: after accepting a drafts it
// penalises what a one-token-at-a-time decode of the same text would.
TEST(DraftRules, PenaltyIdsDoNotDependOnTheDraftsAccepted) {
    std::vector<llama_token> history;
    for (int i = 0; i < 90; ++i) {
        history.push_back((i * 7) % 61);  // repeats, so the window is not saturated
    }
    const std::vector<llama_token> drafts = {70, 3, 71, 72, 5, 73, 74};
    const llama_token pending = 69;
    for (int32_t a = 0; a <= 7; ++a) {
        std::vector<llama_token> text = history;
        text.push_back(pending);
        text.insert(text.end(), drafts.begin(), drafts.begin() + a);
        // The newest token moves from the text to the pending argument, so the second call sees
        // the same sequence with no drafts. For a = 2 the text ends in 69, 70 and last is 3, an id
        // the history holds too.
        const llama_token last = text.back();
        text.pop_back();
        EXPECT_EQ(verify_penalty_ids(drafts, a, pending, history, 1000), verify_penalty_ids({}, 0, last, text, 1000))
            << a << " accepted";
    }
}

// Drafts are picked straight from the logits row; the pick must be the one
// the library's greedy sampler makes from the same row.
TEST(DraftRules, GreedyPickIsTheLibrarySamplersPick) {
    const std::vector<std::vector<float>> rows = {
        {0.5f},
        {1.0f, 3.0f, 2.0f},
        {2.0f, 2.0f, 1.0f},            // ties: lowest id
        {-3.0f, -1.0f, -1.0f, -2.0f},  // all negative, a tie among them
        {-1e30f, -1e30f, 7.0f, 7.0f, 6.9f},
        {0.0f, -0.0f, 0.0f},
    };
    llama_sampler * greedy = llama_sampler_init_greedy();
    for (const std::vector<float> & logits : rows) {
        std::vector<llama_token_data> candidates;
        for (size_t i = 0; i < logits.size(); ++i) {
            candidates.push_back({static_cast<llama_token>(i), logits[i], 0.0f});
        }
        llama_token_data_array array{candidates.data(), candidates.size(), -1, false};
        llama_sampler_apply(greedy, &array);
        ASSERT_GE(array.selected, 0);
        EXPECT_EQ(greedy_pick_logits(logits.data(), static_cast<int32_t>(logits.size())),
                  candidates[static_cast<size_t>(array.selected)].id)
            << "row of " << logits.size();
    }
    llama_sampler_free(greedy);
}

TEST(DraftRules, VerificationPick) {
    struct row { std::vector<float> logits; std::vector<llama_token> penalised; llama_token pick; };
    // In the third row -1.0 * 1.06 = -1.06 falls below -1.05; dividing would have raised it
    // instead. In the last row 3.1 / 1.06 is about 2.92 and 3.15 / 1.06 about 2.97, both under
    // 3.0.
    const row rows[] = {
        {{1.0f, 1.05f, -0.5f, 1.05f}, {1}, 3},  // 1.05 / 1.06 loses to the unpenalised 1.05
        {{2.0f, 2.0f}, {}, 0},                   // ties: lowest id
        {{-1.0f, -1.05f}, {0}, 1},               // a negative logit is multiplied
        {{0.0f, -0.01f}, {0}, 0},                // 0 * 1.06 stays 0
        {{3.0f, 3.1f, 3.15f}, {2, 1}, 0},  // both penalised fall below the first
    };
    for (const row & r : rows) {
        // The pick works on the row in place, so it gets a copy. The comparison afterwards is
        // exact: scaling by 1.06 and back could leave a rounding difference.
        std::vector<float> logits = r.logits;
        EXPECT_EQ(verify_pick_logits(logits.data(), static_cast<int32_t>(logits.size()), r.penalised), r.pick);
        EXPECT_EQ(logits, r.logits) << "the row is restored";
    }
}

TEST(DraftRules, Acceptance) {
    constexpr llama_token kEnd = 2, kBlank = 29871;
    struct row {
        const char *             name;
        std::vector<llama_token> drafts;
        std::vector<llama_token> picks;  // the main model's pick at index 0, 1, ...
        int32_t                  generated;
        int32_t                  stop_after;  // emissions until the turn ends (-1: never)
        int32_t                  accepted;
        llama_token              next;
        bool                     final;
        std::vector<llama_token> emitted;
    };
    // Draft j stands when the pick at index j equals it; the first pick that differs becomes next.
    // With 5, 6, 7 all confirmed, the pick at index 3 supplies next, 9. A draft on which the turn
    // ends is emitted but not counted: stop_after 2 emits 5 and 6 and leaves accepted at 1.
    const row rows[] = {
        {"no drafts", {}, {9}, 10, -1, 0, 9, false, {}},
        {"all confirmed", {5, 6, 7}, {5, 6, 7, 9}, 10, -1, 3, 9, false, {5, 6, 7}},
        {"correction", {5, 6, 7}, {5, 8}, 10, -1, 1, 8, false, {5}},
        {"first rejected", {5, 6}, {4}, 10, -1, 0, 4, false, {}},
        // An early end is not written as text: it is rejected for the blank.
        {"early end of generation", {5, kEnd, 7}, {5, kEnd}, 2, -1, 1, kBlank, false, {5}},
        {"late end of generation ends the turn", {5, kEnd}, {5, kEnd}, 10, 2, 1, -1, true, {5, kEnd}},
        {"limit reached on a draft", {5, 6, 7}, {5, 6, 7, 9}, 10, 2, 1, -1, true, {5, 6}},
    };
    for (const row & r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<llama_token> emitted;
        // at() throws when asked for a pick beyond the row's list, so a row also fails if drafts
        // are checked after a rejection: the correction row holds picks for index 0 and 1 only.
        const draft_acceptance_io io{
            [&](int32_t j, int32_t) { return r.picks.at(static_cast<size_t>(j)); },
            [&](llama_token t) { return t == kEnd && r.generated < 6; },
            [&](llama_token t) {
                emitted.push_back(t);
                return r.stop_after < 0 || static_cast<int32_t>(emitted.size()) < r.stop_after;
            },
            kBlank,
        };
        const draft_acceptance a = accept_drafts(r.drafts, io);
        EXPECT_EQ(a.accepted, r.accepted);
        EXPECT_EQ(a.final, r.final);
        if (!r.final) {
            EXPECT_EQ(a.next, r.next);
        }
        EXPECT_EQ(emitted, r.emitted);
    }
}

class SpoolWriter : public testing::Test {
protected:
    // One file per test: ctest runs the tests side by side.
    std::filesystem::path path = std::filesystem::path(testing::TempDir()) /
                                 (std::string("spool-writer-") +
                                  testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt");
    void TearDown() override { std::filesystem::remove(path); }

    std::string content() const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST_F(SpoolWriter, WritesInChunksOf128BytesAndTheRestAtTheEnd) {
    { std::ofstream(path) << "old content that must go"; }
    spool_writer w;
    ASSERT_TRUE(w.open(path.c_str()));
    EXPECT_EQ(content(), "") << "opening truncates";
    w.append(std::string(100, 'a'));
    w.flush_if_due();
    EXPECT_EQ(content().size(), 0u);
    w.append(std::string(27, 'b'));
    w.flush_if_due();
    EXPECT_EQ(content().size(), 0u) << "127 pending bytes wait";
    // The 128th byte makes the flush due, and all 128 go out together.
    w.append("c");
    w.flush_if_due();
    EXPECT_EQ(content(), std::string(100, 'a') + std::string(27, 'b') + "c");
    w.append("tail");
    w.flush_if_due();
    EXPECT_EQ(content().size(), 128u);
    w.finish();
    EXPECT_EQ(content().substr(128), "tail");
    w.finish();  // twice is harmless
}

TEST_F(SpoolWriter, NoPathOrAnUnopenablePath) {
    spool_writer none;
    EXPECT_TRUE(none.open(nullptr));
    EXPECT_TRUE(none.open(""));
    EXPECT_FALSE(none.is_open());
    // With no path the writer takes text and drops it: 300 bytes are more than two chunks, yet
    // nothing is left pending.
    none.append(std::string(300, 'x'));
    none.flush_if_due();
    EXPECT_EQ(none.pending_bytes(), 0u);

    spool_writer bad;
    EXPECT_FALSE(bad.open((path.string() + ".missing/inner.txt").c_str()));
    EXPECT_FALSE(bad.is_open());
}

TEST_F(SpoolWriter, FileIsPrivateToItsOwner) {
    spool_writer w;
    ASSERT_TRUE(w.open(path.c_str()));
    w.finish();
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits. A usual umask of 022 would leave 0644 from a 0666 create,
    // so the writer has to ask for the narrower mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
