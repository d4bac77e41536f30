// The phrase lists and the matching rule that reads them.
#include "phrase-match.h"
#include "tables/canned-replies.h"
#include "tables/cue-phrases.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// The lengths are the one contract kept as numbers: they catch a line lost
// or doubled inside a list. What the lists do, down to their first and last
// phrases, is checked through the router itself (test-ch1-router.cpp).
TEST(phrase_tables, sizes_and_lower_case_ascii) {
    const struct {
        const char *             name;
        const ch1_phrase_table & table;
        size_t                   count;
    } tables[] = {
        { "negation", ch1_negation_phrases, 20 },   { "reasoning", ch1_reasoning_phrases, 26 },
        { "depth", ch1_depth_phrases, 18 },         { "compare", ch1_compare_phrases, 7 },
        { "tech", ch1_tech_phrases, 16 },           { "neuro/bio", ch1_neuro_bio_phrases, 15 },
        { "physics/math", ch1_physics_math_phrases, 16 }, { "advice", ch1_advice_phrases, 10 },
        { "quantity", ch1_quantity_phrases, 16 },   { "offline", ch1_offline_phrases, 10 },
        { "fact question", ch1_fact_question_phrases, 26 },
        { "thanks", ch1_canned_replies[0].phrases, 5 },
        { "well-being", ch1_canned_replies[1].phrases, 32 },
        { "identity", ch1_canned_replies[2].phrases, 5 },
        { "greeting", ch1_canned_replies[3].phrases, 9 },
        { "acknowledgement", ch1_canned_replies[4].phrases, 10 },
        { "farewell", ch1_canned_replies[5].phrases, 5 },
    };
    for (const auto & t : tables) {
        ASSERT_EQ(t.table.count, t.count) << t.name;
        for (size_t i = 0; i < t.table.count; ++i) {
            const std::string_view phrase = t.table.phrases[i];
            EXPECT_FALSE(phrase.empty()) << t.name;
            for (const char c : phrase) {
                const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '\'' ||
                                c == '-';
                EXPECT_TRUE(ok) << t.name << ": '" << phrase << "'";
            }
        }
    }
    // The negation words are cut out from between the phrase's two spaces.
    for (size_t i = 0; i < ch1_negation_phrases.count; ++i) {
        const std::string_view phrase = ch1_negation_phrases.phrases[i];
        EXPECT_TRUE(phrase.size() > 2 && phrase.front() == ' ' && phrase.back() == ' ') << phrase;
    }
}

// The replies are answer text the user reads: a contract, checked byte for byte.
TEST(phrase_tables, canned_replies_byte_exact) {
    ASSERT_EQ(ch1_canned_reply_count, 6u);
    const char * const names[] = { "thanks", "well-being", "identity", "greeting", "acknowledgement", "farewell" };
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_STREQ(ch1_canned_replies[i].name, names[i]); // the order they are tried in
    }
    EXPECT_STREQ(ch1_canned_replies[0].reply,
                 "You\xE2\x80\x99re welcome! If you need anything else, just let me know.");
    EXPECT_STREQ(ch1_canned_replies[1].reply,
                 "Doing great today! The Z1 Uvuva Zadorarovo is warm in RAM and the opposed A\xE2\x87\x84"
                 "B cognitive channels are standing by at 0% bus flood.");
    EXPECT_STREQ(ch1_canned_replies[2].reply,
                 "I am Corvane, running a warm Z1 Uvuva Zadorarovo in RAM with opposed A\xE2\x87\x84"
                 "B cognitive channels on standby.");
    EXPECT_STREQ(ch1_canned_replies[3].reply,
                 "Hello! Corvane Voice is warm in RAM and ready\xE2\x80\x94what would you like to explore?");
    EXPECT_STREQ(ch1_canned_replies[4].reply, "Got it! Ready whenever you want to fire up the cognitive channels.");
    EXPECT_STREQ(ch1_canned_replies[5].reply,
                 "Goodbye! Everything stays warm in standby whenever you're ready to jump back in.");
    EXPECT_STREQ(ch1_offline_reply,
                 "I run 100% offline on your device with a warm Z1 Uvuva Zadorarovo in RAM, exact hardware math, "
                 "and opposed A\xE2\x87\x84" "B cognitive channels\xE2\x80\x94no Wi-Fi or internet required.");
}

TEST(phrase_match, any_variant_plain_substring) {
    const char * const phrases[] = { " cat ", "dog" };
    // words blanks the punctuation, so " cat " is found there but not in padded or lower
    const ch1_prompt_variants v = ch1_build_prompt_variants("a cat!");
    EXPECT_TRUE(match_phrase_table(v.words, v.padded, v.lower, phrases, 1));
    EXPECT_FALSE(match_phrase_table(v.padded, v.padded, v.lower, phrases, 1));
    // no word boundaries beyond the phrase's own spaces
    EXPECT_TRUE(match_phrase_table(" hotdogs ", " hotdogs ", "hotdogs", phrases, 2));
    EXPECT_FALSE(match_phrase_table(" x ", " x ", "x", phrases, 2));

    const char * const with_empty[] = { "zzz", "" };
    EXPECT_TRUE(match_phrase_table("", "", "", with_empty, 2)); // an empty phrase counts as found
    EXPECT_FALSE(match_phrase_table("", "", "", with_empty, 1));
    EXPECT_FALSE(match_phrase_table("abc", "abc", "abc", nullptr, 0));
}

} // namespace
