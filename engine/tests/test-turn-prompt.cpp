// The text rules of a turn start: compaction, token budget, cue and prompt plans.
#include "prompt/chat-template.h"
#include "turn/chat-compaction.h"
#include "turn/text-checks.h"
#include "turn/token-budget.h"
#include "turn/turn-prompt.h"
#include "vault/hidden-texts.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

// The three roles used here start with different letters, so a string such as "suau" shows both
// which messages were kept and their order.
std::string roles_of(const std::vector<chat_message> & chat) {
    std::string out;
    for (const auto & m : chat) {
        out += m.role.substr(0, 1);
    }
    return out;
}

const std::string k73(73, 'x');  // long, with none of the back-reference words

// A last message of at least 73 bytes with no back-reference word stands alone, so only the system
// message goes with it. At 72 bytes, or with a phrase such as "how many" in either case, the
// history stays. The final row also shows that a system message in the middle of the chat is
// dropped.
TEST(TurnCompaction, KeepsWhatTheLastMessageNeeds) {
    struct row {
        const char *              name;
        std::vector<chat_message> chat;
        std::string               roles;  // first letters of the kept roles
    };
    // These 16 bytes are kept as an opening question because they contain digits; 31 bytes without
    // digits in the same place are dropped.
    const std::string digits_q = "what is 2 plus 2";
    const row rows[] = {
        {"two messages pass unchanged", {{"system", "s"}, {"user", "hi"}}, "su"},
        {"73 bytes and self-contained", {{"system", "s"}, {"user", "a"}, {"assistant", "b"}, {"user", k73}}, "su"},
        {"72 bytes is not", {{"system", "s"}, {"user", "a"}, {"assistant", "reply of size"}, {"user", k73.substr(1)}},
         "suau"},
        {"how many in upper case keeps history",
         {{"system", "s"}, {"user", digits_q}, {"assistant", "four, that is."}, {"user", k73 + " HOW MANY"}}, "suau"},
        {"11-byte reply dropped", {{"user", digits_q}, {"assistant", "eleven byte"}, {"user", "and?"}}, "uu"},
        {"31-byte user without digits is not chosen",
         {{"user", std::string(31, 'q')}, {"assistant", "a reply long enough"}, {"user", "and?"}}, "au"},
        {"32-byte user is chosen",
         {{"user", std::string(32, 'q')}, {"system", "x"}, {"assistant", "a reply long enough"}, {"user", "and?"}},
         "uau"},
    };
    for (const auto & r : rows) {
        EXPECT_EQ(roles_of(compact_chat(r.chat)), r.roles) << r.name;
    }
}

// The reply belongs to the earlier question and is also the latest reply, so two rules could pick
// it. It must appear once, without its think block.
TEST(TurnCompaction, PreviousReplyIsNotAddedTwice) {
    const std::vector<chat_message> chat = {
        {"user", "what is 12 times 3"}, {"assistant", "<think>hm</think>It is 36, exactly."}, {"user", "and why?"}};
    const auto out = compact_chat(chat);
    // The assertion ends the test here on a wrong count, so the indexing below cannot run past the
    // end.
    ASSERT_EQ(roles_of(out), "uau");
    EXPECT_EQ(out[1].content, "It is 36, exactly.");
}

// Three limits apply by position: 220 bytes for the older question, 180 for the older reply and
// 200 for the latest reply. Text under its limit, such as "short", passes whole.
TEST(TurnCompaction, CutsAtByteLengths) {
    const std::vector<chat_message> chat = {{"system", "s"},           {"user", std::string(300, 'h')},
                                            {"assistant", std::string(300, 'r')}, {"user", "short"},
                                            {"assistant", std::string(300, 'a')}, {"user", "why"}};
    const auto out = compact_chat(chat);
    ASSERT_EQ(roles_of(out), "suauau");
    EXPECT_EQ(out[1].content.size(), 220u);
    EXPECT_EQ(out[2].content.size(), 180u);
    EXPECT_EQ(out[3].content, "short");
    EXPECT_EQ(out[4].content.size(), 200u);
}

// The limit is held between 1 and 4096, and the prompt gets the context less the limit less 24:
// 8192 - 4096 - 24 = 4072. In the third row the limit drops from 3000 to 2536 so that 1536 remain
// for the prompt. In the fourth, 2048 - 2000 - 24 = 24 is raised to the floor of 64.
TEST(TurnBudget, LimitsAndPromptFit) {
    struct row { int32_t max_tokens, n_ctx, limit, budget; };
    const row rows[] = {{5000, 8192, 4096, 4072}, {0, 4096, 1, 4071}, {3000, 4096, 2536, 1536},
                        {2000, 2048, 2000, 64},   {-7, 512, 1, 487}};
    for (const auto & r : rows) {
        const token_budget b = turn_token_budget(r.max_tokens, r.n_ctx);
        EXPECT_EQ(b.new_token_limit, r.limit) << r.max_tokens << "/" << r.n_ctx;
        EXPECT_EQ(b.prompt_budget, r.budget) << r.max_tokens << "/" << r.n_ctx;
    }
    std::vector<llama_token> prompt(2000);
    // Each token equals its original position, so the checks below can read where a kept token
    // came from.
    std::iota(prompt.begin(), prompt.end(), 0);
    // An overlong prompt loses its middle: the first 32 tokens stay, followed by the last 1536 -
    // 32 = 1504, so index 32 holds token 496.
    const auto fitted = fit_prompt(prompt, 1536);
    ASSERT_EQ(fitted.size(), 1536u);
    EXPECT_EQ(fitted[31], 31);
    EXPECT_EQ(fitted[32], 2000 - 1504);
    EXPECT_EQ(fitted.back(), 1999);
    EXPECT_EQ(fit_prompt(prompt, 2000).size(), 2000u);
}

// The result is capped at one less than the prompt length, since the last token must be decoded to
// give the logits for the first new token. Here all four tokens match, yet the answer is 3. An
// empty prompt gives 0, not -1.
TEST(TurnBudget, SharedPrefixLeavesTheLastTokenToDecode) {
    const std::vector<llama_token> prompt = {1, 2, 3, 4};
    EXPECT_EQ(shared_prefix_length(prompt, {1, 2, 3, 4, 5}), 3);
    EXPECT_EQ(shared_prefix_length(prompt, {1, 2, 9}), 2);
    EXPECT_EQ(shared_prefix_length(prompt, {}), 0);
    EXPECT_EQ(shared_prefix_length({}, {1}), 0);
}

// A null cue reads like an empty one. The tag is removed together with the white space after it,
// and the exact flag is judged on what remains, so one cue can set both flags.
TEST(TurnCue, WordMathTagAndExactCue) {
    struct row { const char * cue; std::string text; bool word_math, exact; };
    const row rows[] = {
        {nullptr, "", false, false},
        {"", "", false, false},
        {"[WORD-MATH-FORMULA]", "", true, false},
        {"[WORD-MATH-FORMULA] \n Exact Verified Math: 4", "Exact Verified Math: 4", true, true},
        {"Exact Verified Math (CH1): 7", "Exact Verified Math (CH1): 7", false, true},
        {"Polarity Lock", "Polarity Lock", false, false},
    };
    for (const auto & r : rows) {
        const turn_cue c = read_turn_cue(r.cue);
        EXPECT_EQ(c.text, r.text);
        EXPECT_EQ(c.word_math, r.word_math);
        EXPECT_EQ(c.exact, r.exact);
    }
}

// The size test must come first: with a shorter string the unsigned subtraction would wrap and
// compare would throw.
bool ends_with(const std::string & s, const std::string & tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A turn either stops inside the analysis text (channel 1, with a think prefix pending) or closes
// it and opens the final answer (channel 2, no prefix). An exact cue is written into the analysis
// and leads to channel 2 even in mode 1. Mode 2 drops the system message unless the cue is exact.
TEST(TurnPlan, HarmonyModesAndCues) {
    const std::string h30 = hidden_text(HIDDEN_H30_ANALYSIS_OPEN), h52 = hidden_text(HIDDEN_H52_FINAL_OPEN);
    const std::vector<chat_message> chat = {{"system", "persona"}, {"user", "q"}};
    struct row {
        int32_t     mode;
        const char * cue;
        std::string tail;
        int32_t     channel, budget;
        std::string prefix;
        bool        keeps_system;
    };
    const std::string exact = "Exact Verified Math: 9";
    const row rows[] = {
        {1, nullptr, h30, 1, 56, "<think>", true},
        {0, nullptr, h30, 1, 0, "<think>", true},
        {3, "plain", h30 + "plain ", 1, 0, "<think>", true},
        {2, "plain", h30 + h52, 2, 0, "", false},
        {2, exact.c_str(), h30 + exact + h52, 2, 0, "", true},
        {1, exact.c_str(), h30 + exact + h52, 2, 0, "", true},
    };
    for (const auto & r : rows) {
        SCOPED_TRACE(testing::Message() << r.mode << " " << (r.cue ? r.cue : "(null)"));
        const turn_plan p = plan_harmony_turn(chat, read_turn_cue(r.cue), r.mode, 32);
        EXPECT_TRUE(ends_with(p.prompt, r.tail));
        EXPECT_EQ(p.harmony_channel, r.channel);
        EXPECT_EQ(p.think_budget, r.budget);
        EXPECT_EQ(p.pending_prefix, r.prefix);
        EXPECT_EQ(p.prompt.find("persona") != std::string::npos, r.keeps_system);
        // Comparing with the mode checks both directions: the medium setting must be there in mode
        // 0 and absent in the others. Either capitalisation is accepted.
        EXPECT_EQ(p.prompt.find("reasoning: medium") != std::string::npos ||
                      p.prompt.find("Reasoning: medium") != std::string::npos,
                  r.mode == 0);
        EXPECT_EQ(p.max_tokens, 32);
    }
    // A word-math turn raises the token limit from 32 to 72. The prompt already ends in "EXPR: ",
    // which the model will therefore not generate, so the pending prefix carries the same text.
    const turn_plan math = plan_harmony_turn(chat, read_turn_cue("[WORD-MATH-FORMULA]"), 1, 32);
    EXPECT_TRUE(math.exact_math_turn);
    EXPECT_EQ(math.think_budget, 28);
    EXPECT_EQ(math.pending_prefix, "<think>EXPR: ");
    EXPECT_EQ(math.max_tokens, 72);
    EXPECT_TRUE(ends_with(math.prompt, "and pi.\nEXPR: "));
    EXPECT_NE(math.prompt.find(hidden_text(HIDDEN_H100_EXACT_MATH_OPEN)), std::string::npos);
}

TEST(TurnPlan, TemplatedHintsAndThinkBlocks) {
    const std::string hint = "\n\n[Corvane 96B Hardware Brief]: cue";
    const std::vector<chat_message> no_system = {{"user", "q"}, {"assistant", "<think>x</think>old"}, {"user", "r"}};
    turn_plan p = plan_templated_turn(no_system, read_turn_cue("cue"), 3, 64, nullptr, false, chat_template_apply);
    // A search from the back limited to position 0 is a starts-with test: without a system message
    // in the chat, one is created in front to carry the hint. The next plan has its own system
    // message, and the hint is appended to that text.
    EXPECT_EQ(p.prompt.rfind("<|im_start|>system\n" + hidden_text(HIDDEN_H43_HINT_SYSTEM) + hint + "<|im_end|>", 0), 0u);
    EXPECT_EQ(p.prompt.find("<think>"), std::string::npos) << "past replies lose their think blocks";

    p = plan_templated_turn({{"system", "s"}, {"user", "q"}}, read_turn_cue("cue"), 3, 64, nullptr, false,
                            chat_template_apply);
    EXPECT_NE(p.prompt.find("<|im_start|>system\ns" + hint + "<|im_end|>"), std::string::npos);

    const std::vector<chat_message> chat = {{"user", "q"}};
    // The pairs at 48 and 49 tokens mark a boundary. With thinking it selects a different
    // prefilled block; without, only the 48-token turn gets the request for a short reply.
    struct row { int32_t mode; const char * cue; int32_t max_tokens; bool thinking; std::string tail; bool open; };
    const row rows[] = {
        {1, nullptr, 64, true, "assistant\n", true},
        {2, nullptr, 48, true, "<think>\nCognitive Role", false},
        {2, nullptr, 49, true, "<think>\nSpecialist Agent Pass", false},
        {1, "Exact Verified Math: 3", 64, true, "<think>\nExact Verified Math: 3\n</think>\n\n", false},
        {2, nullptr, 48, false, "[Respond directly and concisely in 1-2 complete sentences.]<|im_end|>\n<|im_start|>assistant\n", false},
        {2, nullptr, 49, false, "q<|im_end|>\n<|im_start|>assistant\n", false},
        {0, nullptr, 16, true, "q<|im_end|>\n<|im_start|>assistant\n", false},
    };
    for (const auto & r : rows) {
        SCOPED_TRACE(testing::Message() << r.mode << " " << r.max_tokens << " " << r.thinking);
        p = plan_templated_turn(chat, read_turn_cue(r.cue), r.mode, r.max_tokens, nullptr, r.thinking,
                                chat_template_apply);
        // For a prefilled think block the row gives just its opening, so the opening is searched
        // for and the closing is checked at the end. Other rows, including the exact cue with its
        // complete block, must match as a suffix.
        if (r.tail.find("</think>") == std::string::npos && r.tail.find("<think>") != std::string::npos) {
            EXPECT_NE(p.prompt.find(r.tail), std::string::npos);
            EXPECT_TRUE(ends_with(p.prompt, "\n</think>\n\n"));
        } else {
            EXPECT_TRUE(ends_with(p.prompt, r.tail)) << p.prompt;
        }
        EXPECT_EQ(p.think_open, r.open);
        EXPECT_EQ(p.think_budget, r.open ? 56 : 0);
    }
}

TEST(TurnText, Utf8Check) {
    EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"));
    // In order: a lead byte alone, a continuation byte alone, an overlong form, a surrogate, a
    // code point above U+10FFFF, a sequence cut short and a byte that UTF-8 does not use.
    for (const char * bad : {"\xC3", "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xE2\x80", "\xFF"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << testing::PrintToString(std::string(bad));
    }
}

}  // namespace
