// The picking rules of center-tap decoding on hand-made logits.
#include "branches/answer-pieces.h"
#include "branches/contrast-logits.h"
#include "turn/answer-guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

TEST(CenterTapRules, ArgumentsAsTheCallReadsThem) {
    struct row { int32_t sel, max_tokens; float k; int32_t branches, tokens; float k_used; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const row rows[] = {
        {5, 0, -0.5f, 3, 1, 0.0f},    {6, 5000, 2.5f, 6, 1024, 0.0f}, {100, -7, nan, 6, 1, 0.0f},
        {3, 1024, 2.0f, 3, 1024, 2.0f}, {6, 64, 0.7f, 6, 64, 0.7f},
    };
    for (const row & r : rows) {
        const center_tap_args a = center_tap_normalise(r.sel, r.max_tokens, r.k);
        EXPECT_EQ(a.branches, r.branches) << r.sel;
        EXPECT_EQ(a.max_tokens, r.tokens) << r.max_tokens;
        EXPECT_EQ(a.k, r.k_used) << r.k;
    }
}

TEST(CenterTapRules, BudgetReservesCellsForEveryBranch) {
    EXPECT_EQ(center_tap_prompt_budget(4096, 6, 4, 100), 4096 - 6 * 104 - 32);
    EXPECT_EQ(center_tap_prompt_budget(4096, 3, 4, 100), 4096 - 3 * 104 - 32);
    EXPECT_EQ(center_tap_prompt_budget(512, 6, 4, 1024), 32);
}

TEST(CenterTapRules, ContrastPickOnAnEightEntryVocabulary) {
    const std::vector<float> a = {1.0f, 3.0f, 2.0f, 3.0f, 0.5f, -1.0f, 2.5f, 0.0f};
    const std::vector<float> b = {1.0f, 3.0f, 0.0f, 1.0f, 0.5f, -1.0f, 2.5f, 0.0f};
    // Case by case, so that each expectation reads on its own.
    contrast_pick p = contrast_logits(a, b, 0.0f, {});
    EXPECT_EQ(p.token, 1);
    EXPECT_DOUBLE_EQ(p.agreement, 100.0);
    EXPECT_DOUBLE_EQ(p.difference, 0.0);

    p = contrast_logits(a, b, 1.0f, {});
    EXPECT_EQ(p.token, 3);  // (3-1)*1+3 = 5
    EXPECT_DOUBLE_EQ(p.difference, 2.0);

    const std::vector<int32_t> one = {1};
    p = contrast_logits(a, b, 0.0f, one);
    EXPECT_EQ(p.token, 3);

    const std::vector<int32_t> both = {1, 3, 1, 3};
    p = contrast_logits(a, b, 0.0f, both);
    EXPECT_EQ(p.token, 1) << "3/1.08 ties 3/1.08: the lower index";
    EXPECT_DOUBLE_EQ(p.agreement, 100.0);

    const std::vector<int32_t> three = {1, 3, 6};
    p = contrast_logits(a, b, 0.0f, three);
    EXPECT_EQ(p.token, 1) << "2.78 beats 2.31 and 2";
    const std::vector<int32_t> four = {1, 3, 6, 2};
    p = contrast_logits(a, b, 0.0f, four);
    EXPECT_EQ(p.token, 1);

    // Agreement by how many positive values beat the pick's.
    const std::vector<float> a2 = {5.0f, 4.0f, 3.0f, 2.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    const std::vector<float> b2 = {9.0f, 9.0f, 9.0f, 0.0f, 9.0f, 0.0f, 0.0f, 0.0f};
    p = contrast_logits(a2, b2, 2.0f, {});  // c[3] = 6 wins, three values above a[3]
    EXPECT_EQ(p.token, 3);
    EXPECT_DOUBLE_EQ(p.agreement, 33.333333333333336);
    const std::vector<float> b3 = {9.0f, 0.0f, 9.0f, 9.0f, 9.0f, 0.0f, 0.0f, 0.0f};
    p = contrast_logits(a2, b3, 2.0f, {});  // c[1] = 12 wins, one value above a[1]
    EXPECT_EQ(p.token, 1);
    EXPECT_DOUBLE_EQ(p.agreement, 66.66666666666667);
    EXPECT_DOUBLE_EQ(p.difference, 4.0);
}

TEST(CenterTapRules, PenaltyWindowTakesFortyEightDistinctRecentIds) {
    std::vector<float> c(64, 1.08f);
    c[0] = -1.0f;
    std::vector<int32_t> emitted = {0};  // outside the window once 48 more follow
    for (int32_t i = 1; i <= 48; ++i) emitted.push_back(i);
    emitted.push_back(48);  // a repeat is penalised once
    penalise_emitted(c, emitted);
    EXPECT_FLOAT_EQ(c[0], -1.0f) << "beyond the last 48 entries";
    EXPECT_FLOAT_EQ(c[1], 1.08f) << "the 49th entry from the end";
    EXPECT_FLOAT_EQ(c[2], 1.0f);
    EXPECT_FLOAT_EQ(c[48], 1.0f);
    std::vector<float> neg(4, -1.0f);
    const std::vector<int32_t> e2 = {2, -1, 99};
    penalise_emitted(neg, e2);
    EXPECT_FLOAT_EQ(neg[2], -1.08f);
}

TEST(CenterTapRules, CombinationOfThreeAndSixBranches) {
    const std::vector<float> l0 = {1, 0, 3}, l1 = {2, 0, 0}, l2 = {0, 3, 0}, l3 = {3, 0, 0}, l4 = {0, 0, 0},
                             l5 = {0, 0, 3};
    std::vector<float> c;
    center_tap_combine({l0.data(), l1.data(), l2.data()}, 3, 1.0f, c);
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    center_tap_combine({l0.data(), l1.data(), l2.data(), l3.data(), l4.data(), l5.data()}, 3, 0.0f, c);
    EXPECT_FLOAT_EQ(c[0], 1.0f) << "k = 0 gives the positive mean";
    EXPECT_FLOAT_EQ(c[2], 1.0f);
    center_tap_combine({l0.data(), l1.data(), l2.data(), l3.data(), l4.data(), l5.data()}, 3, 2.0f, c);
    EXPECT_FLOAT_EQ(c[0], 1.0f);         // (1 - 1) * 2 + 1
    EXPECT_FLOAT_EQ(c[1], 1.0f + 2.0f);  // (1 - 0) * 2 + 1
    EXPECT_FLOAT_EQ(c[2], 1.0f);
}

// The pieces a turn hands over, token by token as the engine makes them: each
// publish after the role-marker check, the rest when the call ends.
struct handed {
    std::string joined;
    std::string written;
    bool        taken_back = false;  // a piece the final text does not begin with
};

handed hand_tokens(const std::vector<std::string> & tokens, int32_t cap) {
    handed h;
    auto take = [](const char * piece, int32_t len, void * user) {
        static_cast<handed *>(user)->joined.append(piece, static_cast<size_t>(len));
    };
    answer_pieces pieces(take, &h, cap);
    std::string   text;
    std::vector<std::string> seen;
    for (const std::string & t : tokens) {
        text += t;
        const bool cut = cut_at_role_marker(text);
        pieces.publish(text);
        seen.push_back(h.joined);
        if (cut) break;
    }
    pieces.finish(text);
    h.written = text.substr(0, std::min(text.size(), static_cast<size_t>(cap)));
    for (const std::string & so_far : seen) h.taken_back = h.taken_back || h.written.rfind(so_far, 0) != 0;
    return h;
}

TEST(CenterTapRules, HandedPiecesJoinToTheWrittenTextAndAreNeverTakenBack) {
    struct row { std::vector<std::string> tokens; int32_t cap; const char * written; };
    const row rows[] = {
        {{"Hello", " world", "\nUs", "er:", " more"}, 1 << 10, "Hello world"},
        {{"a", "\n", "Hum", "an", " x"}, 1 << 10, "a\nHuman x"},
        {{"<think>\nUser: hi</think>", "ok", "\nAss", "istant:", "gone"}, 1 << 10, "<think>\nUser: hi</think>ok"},
        {{"ab", "cd", "ef"}, 3, "abc"},
        {{"ab", "\nUs", "er:"}, 3, "ab"},
        {{"end\n"}, 1 << 10, "end\n"},
        {{}, 8, ""},
    };
    for (const row & r : rows) {
        const handed h = hand_tokens(r.tokens, r.cap);
        EXPECT_EQ(h.written, r.written);
        EXPECT_EQ(h.joined, h.written) << r.written;
        EXPECT_FALSE(h.taken_back) << r.written;
    }
    // Nothing to hand to is no fault.
    answer_pieces none(nullptr, nullptr, 8);
    none.publish("abc");
    none.finish("abc");
}

}  // namespace
