// Routing of whole prompts through the default pipeline. The computing stages
// are tested on their own; the prompts here are ones none of them answers.
#include "ch1-router.h"
#include "hidden-texts.h"
#include "tables/canned-replies.h"

#include <gtest/gtest.h>

#include <string>

namespace {

enum class reply { none, thanks, well_being, identity, greeting, acknowledgement, farewell, offline };

std::string reply_text(reply r) {
    switch (r) {
        case reply::none:            return "";
        case reply::offline:         return ch1_offline_reply;
        case reply::thanks:          return ch1_canned_replies[0].reply;
        case reply::well_being:      return ch1_canned_replies[1].reply;
        case reply::identity:        return ch1_canned_replies[2].reply;
        case reply::greeting:        return ch1_canned_replies[3].reply;
        case reply::acknowledgement: return ch1_canned_replies[4].reply;
        case reply::farewell:        return ch1_canned_replies[5].reply;
    }
    return "";
}

struct route_case {
    const char *       prompt;
    int32_t            mode;
    int32_t            count;
    ch1_hidden_text_id tag;
    reply              direct;
};

TEST(ch1_router, channel_decision) {
    const route_case cases[] = {
        { "", 1, 1, CH1_HIDDEN_ROUTE_TAG_ONE, reply::none },
        // gated fact question
        { "What is the capital of France", 1, 1, CH1_HIDDEN_ROUTE_TAG_ONE, reply::none },
        // a reasoning cue takes the fact question out of the single channel
        { "Who painted the Mona Lisa and why", 2, 2, CH1_HIDDEN_ROUTE_TAG_TWO, reply::none },
        { "Why do rivers flow", 2, 2, CH1_HIDDEN_ROUTE_TAG_TWO, reply::none },
        // depth cue, also through comparing "and explain"
        { "Write an in depth essay on rivers", 3, 4, CH1_HIDDEN_ROUTE_TAG_FOUR, reply::none },
        { "Compare cats and dogs and explain", 3, 4, CH1_HIDDEN_ROUTE_TAG_FOUR, reply::none },
        { "Compare apples with oranges", 2, 2, CH1_HIDDEN_ROUTE_TAG_TWO, reply::none },
        { "How should I improve my sleep", 2, 2, CH1_HIDDEN_ROUTE_TAG_TWO, reply::none },
        { "Do not use zero", 2, 2, CH1_HIDDEN_ROUTE_TAG_TWO, reply::none },
        // nine words that match nothing get two channels, eight get one
        { "the quick brown fox jumps over the lazy dog", 2, 2, CH1_HIDDEN_ROUTE_TAG_TWO, reply::none },
        { "the quick brown fox jumps over the lazy", 1, 1, CH1_HIDDEN_ROUTE_TAG_ONE, reply::none },
        // a quantity question keeps one channel even past nine words, unless negated
        { "I need 3 boxes, how much will it cost", 1, 1, CH1_HIDDEN_ROUTE_TAG_ONE, reply::none },
        { "I can't spend over 3 dollars, how much is left", 2, 2, CH1_HIDDEN_ROUTE_TAG_TWO, reply::none },
        // canned replies: no digit, nothing else in the prompt, tried in table order
        { "thanks!", 0, 0, CH1_HIDDEN_ROUTE_TAG_DIRECT, reply::thanks },
        { "thanks for the 3 tips", 1, 1, CH1_HIDDEN_ROUTE_TAG_ONE, reply::none },
        { "Hi there, how are you?", 0, 0, CH1_HIDDEN_ROUTE_TAG_DIRECT, reply::well_being },
        { "who are you", 0, 0, CH1_HIDDEN_ROUTE_TAG_DIRECT, reply::identity },
        { "Hello", 0, 0, CH1_HIDDEN_ROUTE_TAG_DIRECT, reply::greeting },
        { "ok", 0, 0, CH1_HIDDEN_ROUTE_TAG_DIRECT, reply::acknowledgement },
        { "bye", 0, 0, CH1_HIDDEN_ROUTE_TAG_DIRECT, reply::farewell },
        // a fact question never gets a canned reply, even one its table lists
        { "what is your name", 1, 1, CH1_HIDDEN_ROUTE_TAG_ONE, reply::none },
        // a topic word blocks small talk
        { "hello, tell my brain", 1, 1, CH1_HIDDEN_ROUTE_TAG_ONE, reply::none },
        { "Who made you", 0, 0, CH1_HIDDEN_ROUTE_TAG_DIRECT, reply::offline },
        { "can you work offline on a plane today please", 2, 2, CH1_HIDDEN_ROUTE_TAG_TWO, reply::none },
    };
    for (const route_case & c : cases) {
        const ch1_result res = ch1_route_prompt(c.prompt);
        EXPECT_EQ(res.channel_mode, c.mode) << c.prompt;
        EXPECT_EQ(res.channel_count, c.count) << c.prompt;
        EXPECT_EQ(res.route_tag, ch1_hidden_text(c.tag)) << c.prompt;
        EXPECT_EQ(res.direct, c.direct != reply::none) << c.prompt;
        EXPECT_EQ(res.direct_reply, reply_text(c.direct)) << c.prompt;
        EXPECT_FALSE(res.exact) << c.prompt;
        EXPECT_EQ(res.analysis_ms, 0.0) << c.prompt;
    }
}

TEST(ch1_router, empty_prompt_is_a_fresh_single_channel) {
    const ch1_result res = ch1_route_prompt("");
    EXPECT_FALSE(res.negation || res.exact || res.direct);
    EXPECT_FALSE(res.topic_compare || res.topic_tech || res.topic_neurobio || res.topic_physmath ||
                 res.topic_advice || res.topic_quantity);
    EXPECT_EQ(res.channel_mode, 1);
    EXPECT_EQ(res.channel_count, 1);
    EXPECT_TRUE(res.negation_words.empty() && res.explanation.empty() && res.direct_reply.empty());
    EXPECT_EQ(res.glyph_codes[0], 0x6E9FEB45u);
}

TEST(ch1_router, negation_words_in_table_order) {
    const struct {
        const char * prompt;
        bool         found;
        const char * words;
    } cases[] = {
        { "Do not use zero", true, "not,zero" },
        { "I won't and can't", true, "can't,won't" },
        { "I can't and won't", true, "can't,won't" },
        { "I can't\xE2\x80\x94won't", true, "can't,won't" }, // only the words variant sees these
        { "none.", true, "none" },
        { "nothing to see", false, "" },
        { "Notably, nobody knows", false, "" },
        // the offline reply clears the flag and keeps the words
        { "never mind, who made you", false, "never" },
    };
    for (const auto & c : cases) {
        const ch1_result res = ch1_route_prompt(c.prompt);
        EXPECT_EQ(res.negation, c.found) << c.prompt;
        EXPECT_EQ(res.negation_words, c.words) << c.prompt;
    }
}

TEST(ch1_router, topic_flags) {
    const struct {
        const char * prompt;
        bool compare, tech, neuro_bio, physics_math, advice, quantity;
    } cases[] = {
        { "Python versus Rust for a compiler", true, true, false, false, false, false },
        { "Children learn language fast", false, false, true, false, false, false },
        { "Energy of a quantum system", false, true, false, true, false, false },
        { "What is the best way to plan a trip", false, false, false, false, true, false },
        { "How far is 30 miles by bike", false, false, false, false, false, true },
        // quantity needs a digit and no reasoning, advice or comparison
        { "How far is the moon", false, false, false, false, false, false },
        { "How far is 30 miles and why", false, false, false, false, false, false },
    };
    for (const auto & c : cases) {
        const ch1_result res = ch1_route_prompt(c.prompt);
        EXPECT_EQ(res.topic_compare, c.compare) << c.prompt;
        EXPECT_EQ(res.topic_tech, c.tech) << c.prompt;
        EXPECT_EQ(res.topic_neurobio, c.neuro_bio) << c.prompt;
        EXPECT_EQ(res.topic_physmath, c.physics_math) << c.prompt;
        EXPECT_EQ(res.topic_advice, c.advice) << c.prompt;
        EXPECT_EQ(res.topic_quantity, c.quantity) << c.prompt;
    }
}

// The first and the last phrase of each cue list, written out here, each in a
// prompt whose route shows the list was read: a list cut short or begun late
// in the data changes a route (the counts in test-phrase-tables.cpp catch a
// line lost in between).
TEST(ch1_router, each_cue_list_is_read_to_its_ends) {
    const struct {
        const char * prompt;
        int32_t      mode;
    } routes[] = {
        { "tell me why", 2 },                 // reasoning, first: no longer a plain fact question
        { "tell me about the observer", 2 },  // reasoning, last
        { "expound on rivers", 3 },           // depth, first
        { "list the factors", 3 },            // depth, last
        { "is tea better than coffee", 2 },   // compare, last
        { "calculate the tip and then we will see what it costs us", 1 },  // fact question, last
        { "never mind, who created you", 0 }, // offline, last
        { "does it run without wifi", 0 },    // offline, first
    };
    for (const auto & r : routes) {
        EXPECT_EQ(ch1_route_prompt(r.prompt).channel_mode, r.mode) << r.prompt;
    }

    const struct {
        const char * prompt;
        bool ch1_result::*flag;
    } topics[] = {
        { "fix my code", &ch1_result::topic_tech },
        { "a tired mind", &ch1_result::topic_neurobio },
        { "physics", &ch1_result::topic_physmath },
        { "a ball's trajectory", &ch1_result::topic_physmath },
        { "how to swim", &ch1_result::topic_advice },
        { "any advice", &ch1_result::topic_advice },
        { "how long is 3 laps", &ch1_result::topic_quantity },
        { "1 reveloution of a wheel", &ch1_result::topic_quantity },
    };
    for (const auto & t : topics) {
        EXPECT_TRUE(ch1_route_prompt(t.prompt).*t.flag) << t.prompt;
    }

    // "what are you", the identity list's last phrase, is also a fact question
    // and so never a canned reply.
    const struct {
        const char * prompt;
        reply        direct;
    } canned[] = {
        { "thank you", reply::thanks },         { "much appreciated", reply::thanks },
        { "test", reply::well_being },          { "good day", reply::greeting },
        { "understood", reply::acknowledgement }, { "talk to you later", reply::farewell },
    };
    for (const auto & c : canned) {
        EXPECT_EQ(ch1_route_prompt(c.prompt).direct_reply, reply_text(c.direct)) << c.prompt;
    }
}

TEST(ch1_router, malformed_utf8_is_read_as_bytes) {
    const std::string prompts[] = {
        std::string("\xFF\xFE not \xC3"),
        std::string("\xE2\x80"),
        std::string("\xE2"),
        std::string("a\0b not c", 9), // an inner NUL is just a byte to the router
        std::string(200, '\x80'),
    };
    for (const std::string & p : prompts) {
        const ch1_result res = ch1_route_prompt(p);
        EXPECT_GE(res.channel_mode, 0);
        EXPECT_LE(res.channel_mode, 3);
        EXPECT_EQ(res.glyph_codes[0] & 1u, 1u);
    }
    EXPECT_EQ(ch1_route_prompt(prompts[0]).negation_words, "not");
    EXPECT_EQ(ch1_route_prompt(prompts[3]).negation_words, "not");
}

TEST(ch1_router, very_large_prompt) {
    // 16 MiB of varied text: every phrase search is linear, so this stays a
    // matter of a few seconds at most and must not fail or crash.
    const std::string chunk = "Explain why the kernel \xE2\x80\x94 not the GPU \xFF stalls on 12 MB pages; ";
    std::string prompt;
    prompt.reserve(16u << 20);
    while (prompt.size() < (16u << 20)) {
        prompt += chunk;
    }
    const ch1_result res = ch1_route_prompt(prompt);
    EXPECT_TRUE(res.negation);
    EXPECT_EQ(res.negation_words, "not");
    EXPECT_TRUE(res.topic_tech);
    EXPECT_EQ(res.channel_mode, 2);
    EXPECT_EQ(res.channel_count, 2);
}

} // namespace
