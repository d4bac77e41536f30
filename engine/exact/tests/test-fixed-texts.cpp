// Hidden route tags and the cut-to-buffer formatting the stages print with.
#include "hidden-texts.h"
#include "text-format.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(hidden_texts, fixed_lengths_and_distinct) {
    const struct {
        ch1_hidden_text_id id;
        size_t             size;
    } texts[] = {
        { CH1_HIDDEN_ROUTE_TAG_DIRECT, 16 }, { CH1_HIDDEN_ROUTE_TAG_EXACT, 25 }, { CH1_HIDDEN_ROUTE_TAG_ONE, 25 },
        { CH1_HIDDEN_ROUTE_TAG_TWO, 30 },    { CH1_HIDDEN_ROUTE_TAG_FOUR, 29 },
    };
    std::set<std::string> seen;
    for (const auto & t : texts) {
        const std::string text = ch1_hidden_text(t.id);
        EXPECT_EQ(text.size(), t.size) << text;
        EXPECT_EQ(ch1_hidden_text_size(t.id), t.size);
        EXPECT_TRUE(seen.insert(text).second) << text;
        EXPECT_NE(text, "<|L1_VOICE_DIRECT|>");
    }
    EXPECT_EQ(ch1_hidden_text(CH1_HIDDEN_TEXT_COUNT), "");
    EXPECT_EQ(ch1_hidden_text_size(static_cast<ch1_hidden_text_id>(-1)), 0u);
}

TEST(text_format, cuts_at_capacity_minus_one) {
    EXPECT_EQ(ch1_format_cut(64, "%.10g%% off %.10g = %.10g", 20.0, 50.0, 40.0), "20% off 50 = 40");
    EXPECT_EQ(ch1_format_cut(6, "(%d)^2 = %d", 12, 144), "(12)^");
    EXPECT_EQ(ch1_format_cut(1, "%s", "x"), "");
    EXPECT_EQ(ch1_format_cut(0, "%s", "x"), "");
    // a cut may fall inside a multi-byte character, as snprintf would leave it
    EXPECT_EQ(ch1_format_cut(3, "%s", "a\xE2\x88\x92"), "a\xE2");
}

} // namespace
