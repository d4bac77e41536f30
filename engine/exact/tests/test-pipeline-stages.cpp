// The order and the stopping rules of the computing stages, driven by fake
// stages that record what ran.
#include "ch1-router.h"
#include "hidden-texts.h"
#include "stages/ch1-stage.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Log shared by the fake stages and the tests. route() clears it before each run, so it holds the
// entries of the latest call only and must be compared before route() is called again.
std::vector<std::string> g_ran;

// Touches neither argument, so a "pass" entry shows only that the pipeline got as far as this
// stage.
ch1_stage_outcome record_pass(ch1_stage_input &, ch1_result &) {
    g_ran.push_back("pass");
    return CH1_STAGE_PASS;
}

// Sets no direct flag, which leaves the channel choice to the prompt: "add them" ends with no
// channels, "What is 2+2 and why" with two.
ch1_stage_outcome exact_four(ch1_stage_input &, ch1_result & res) {
    g_ran.push_back("exact");
    res.exact       = true;
    res.exact_value       = 4.0;
    res.explanation = "2+2 = 4";
    return CH1_STAGE_PASS; // the exact flag alone ends the computing part
}

// Fills the same two fields as input_hint. Only the outcome differs, so the tests can pin down
// what the outcome alone changes in the routing.
ch1_stage_outcome direct_block(ch1_stage_input &, ch1_result & res) {
    g_ran.push_back("direct");
    res.direct = true;
    res.direct_reply = "## Answer";
    return CH1_STAGE_ANSWERED;
}

// The outcome skips the routing that still follows CH1_STAGE_ANSWERED, so the result keeps a
// channel count of 1 where direct_block ends with 0.
ch1_stage_outcome input_hint(ch1_stage_input &, ch1_result & res) {
    g_ran.push_back("hint");
    res.direct = true;
    res.direct_reply = "Type the rest of the expression.";
    return CH1_STAGE_RETURN_NOW;
}

// Writes to the result before it throws. Without those writes the test could not tell a restored
// result from one that was never changed.
ch1_stage_outcome throws_half_way(ch1_stage_input &, ch1_result & res) {
    g_ran.push_back("throws");
    res.exact = true;
    res.direct_reply = "half";
    throw std::runtime_error("stage bug");
}

// Logs the lower-case view before writing math_text, which shows that the variants are ready when
// the first stage runs.
ch1_stage_outcome writes_math_text(ch1_stage_input & in, ch1_result &) {
    g_ran.push_back("math:" + in.variants.lower);
    in.math_text = in.variants.lower + " (rewritten)";
    return CH1_STAGE_PASS;
}

// Joins three views with "|" so that one string comparison covers the rewritten text, the padded
// words and the prompt in its own case.
ch1_stage_outcome reads_math_text(ch1_stage_input & in, ch1_result &) {
    g_ran.push_back("read:" + in.math_text + "|" + in.variants.words + "|" + std::string(in.prompt));
    return CH1_STAGE_PASS;
}

// The vector is owned by this call, so the pointer handed over stays valid until the router
// returns. An empty list passes a count of zero.
ch1_result route(const char * prompt, std::vector<ch1_stage> stages) {
    g_ran.clear();
    return ch1_route_prompt_with_stages(prompt, stages.data(), stages.size());
}

TEST(ch1_pipeline, default_order) {
    const char * const expected[] = {
        "pi-digit", "formula-solver", "interlock-calculators", "rotor-calculators", "arithmetic-phrases",
        "free-expression", "unit-conversions", "shopping", "travel", "plain-questions", "unfinished-expression",
    };
    // Must stop the test on a mismatch, since the loop below indexes the stage table by the
    // expected length.
    ASSERT_EQ(ch1_default_stage_count(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_STREQ(ch1_default_stages()[i].name, expected[i]);
        EXPECT_NE(ch1_default_stages()[i].run, nullptr);
    }
}

TEST(ch1_pipeline, first_exact_value_ends_computing) {
    // Stages "a" and "c" are the same function, so a run that went on past the exact value would
    // show a second "pass".
    const ch1_result res = route("add them", { { "a", record_pass }, { "b", exact_four }, { "c", record_pass } });
    EXPECT_EQ(g_ran, (std::vector<std::string>{ "pass", "exact" }));
    EXPECT_TRUE(res.exact);
    EXPECT_EQ(res.exact_value, 4.0);
    EXPECT_EQ(res.channel_mode, 0);
    EXPECT_EQ(res.channel_count, 0);
    EXPECT_EQ(res.route_tag, ch1_hidden_text(CH1_HIDDEN_ROUTE_TAG_EXACT));
    EXPECT_TRUE(res.topic_physmath); // an exact value counts as math
    // Drops the low 13 bits and keeps the next eight, so bits 13 to 20 must all be set.
    EXPECT_EQ((res.glyph_codes[3] >> 13) & 0xFF, 255u);
}

TEST(ch1_pipeline, answered_stage_routes_direct) {
    const ch1_result res = route("brake at 50 km/h", { { "a", direct_block }, { "b", record_pass } });
    EXPECT_EQ(g_ran, (std::vector<std::string>{ "direct" }));
    EXPECT_EQ(res.channel_mode, 0);
    EXPECT_EQ(res.channel_count, 0);
    EXPECT_EQ(res.route_tag, ch1_hidden_text(CH1_HIDDEN_ROUTE_TAG_DIRECT));
    EXPECT_EQ(res.direct_reply, "## Answer");
}

TEST(ch1_pipeline, exact_value_with_reasoning_still_gets_channels) {
    // The stage is the one that ended with zero channels for "add them". Here the wording alone
    // raises the mode to 2, and "in depth" raises it to 3, while the value 4 survives both.
    const ch1_result res = route("What is 2+2 and why", { { "exact", exact_four } });
    EXPECT_TRUE(res.exact);
    EXPECT_EQ(res.exact_value, 4.0);
    EXPECT_EQ(res.channel_mode, 2);
    EXPECT_EQ(res.channel_count, 2);
    EXPECT_EQ(res.route_tag, ch1_hidden_text(CH1_HIDDEN_ROUTE_TAG_TWO));

    const ch1_result deep = route("Compute 2+2 in depth", { { "exact", exact_four } });
    EXPECT_EQ(deep.channel_mode, 3);
    EXPECT_EQ(deep.exact_value, 4.0);
}

TEST(ch1_pipeline, input_hint_returns_before_routing) {
    // topic words and a negation in the prompt, yet no flags and no glyphs
    const ch1_result res = route("not code 7 *", { { "hint", input_hint }, { "after", record_pass } });
    EXPECT_EQ(g_ran, (std::vector<std::string>{ "hint" }));
    EXPECT_TRUE(res.direct);
    EXPECT_EQ(res.channel_mode, 0);
    EXPECT_EQ(res.channel_count, 1);
    EXPECT_EQ(res.route_tag, "<|L1_VOICE_DIRECT|>");
    EXPECT_FALSE(res.topic_tech);
    EXPECT_EQ(res.glyph_codes, ch1_glyph_codes{});
    EXPECT_TRUE(res.negation); // the negation scan runs before the stages
}

TEST(ch1_pipeline, throwing_stage_is_undone_and_passed) {
    const ch1_result res = route("Hello", { { "bad", throws_half_way }, { "next", record_pass } });
    EXPECT_EQ(g_ran, (std::vector<std::string>{ "throws", "pass" }));
    EXPECT_FALSE(res.exact);
    // Compared with "half" and not with an empty string, because the greeting may put its own
    // reply here after the undo.
    EXPECT_NE(res.direct_reply, "half");
    EXPECT_EQ(res.channel_mode, 0); // the greeting reply still applies
}

TEST(ch1_pipeline, stages_share_the_variants_and_math_text) {
    route("Two Words", { { "w", writes_math_text }, { "r", reads_math_text } });
    // The words view has a space at both ends and the prompt keeps its capitals, so a mix-up of
    // the views would change this text.
    EXPECT_EQ(g_ran, (std::vector<std::string>{ "math:two words", "read:two words (rewritten)| two words |Two Words" }));
}

TEST(ch1_pipeline, no_stages_and_empty_slots) {
    const ch1_result res = route("thanks!", {});
    EXPECT_EQ(res.channel_mode, 0);
    // A slot without a function must be skipped, not called, and the prompt then routes as it does
    // with no stages at all.
    EXPECT_EQ(route("thanks!", { { "empty", nullptr } }).channel_mode, 0);
}

} // namespace
