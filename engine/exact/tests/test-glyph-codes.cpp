// Bit layout of the glyph codes and the codes a routed prompt gets.
#include "ch1-router.h"
#include "glyph-codes.h"

#include <gtest/gtest.h>

namespace {

struct glyph_fields {
    uint32_t letter, a, b, c, d, e;
};

glyph_fields unpack(uint32_t code) {
    return { code >> 26, (code >> 22) & 0xF, (code >> 21) & 1, (code >> 13) & 0xFF, (code >> 5) & 0xFF, (code >> 1) & 0xF };
}

TEST(glyph_codes, pack_layout) {
    EXPECT_EQ(pack_glyph_code('R', 10, 0, 255, 90, 2), 0x6E9FEB45u);
    EXPECT_EQ(pack_glyph_code('0', 0, 0, 0, 0, 0), 1u);          // bit 0 is always set
    EXPECT_EQ(pack_glyph_code('#', 0, 0, 0, 0, 0), 0xFC000001u);  // last letter of the alphabet
    EXPECT_EQ(pack_glyph_code('!', 0, 0, 0, 0, 0), 1u);          // outside the alphabet: index 0
    // a and e keep their low 4 bits, b its low bit
    EXPECT_EQ(pack_glyph_code('0', 0x1F, 3, 0, 0, 0x13), 1u | (0xFu << 22) | (1u << 21) | (3u << 1));
    EXPECT_EQ(pack_glyph_code('0', 0, 0, 0, 0, -1), 1u | (0xFu << 1));
}

TEST(glyph_codes, flag_free_single_channel) {
    const ch1_result res = ch1_route_prompt("");
    const ch1_glyph_codes expected = { 0x6E9FEB45, 0x409FFE85, 0x548798E5, 0x590AB549,
                                   0x524AB555, 0x80555543, 0x7F5FE79B, 0x64C79867 };
    EXPECT_EQ(res.glyph_codes, expected);
}

TEST(glyph_codes, negation_with_four_channels) {
    const ch1_result res = ch1_route_prompt("Do not write an in depth essay");
    ASSERT_TRUE(res.negation);
    ASSERT_EQ(res.channel_count, 4);
    const glyph_fields g = unpack(res.glyph_codes[1]);
    EXPECT_EQ(g.letter, 16u); // 'G'
    EXPECT_EQ(g.a, 0u);
    EXPECT_EQ(g.b, 1u);
    EXPECT_EQ(g.e, 0u);
    EXPECT_EQ(unpack(res.glyph_codes[2]).c, 255u);
    EXPECT_EQ(unpack(res.glyph_codes[7]).c, 255u);
    EXPECT_EQ(unpack(res.glyph_codes[5]).c, 255u); // depth cue
    for (const int i : { 0, 1, 2, 5, 6 }) {
        EXPECT_EQ(unpack(res.glyph_codes[i]).b, 1u) << i;
    }
    for (const int i : { 3, 4, 7 }) {
        EXPECT_EQ(unpack(res.glyph_codes[i]).b, 0u) << i;
    }
}

TEST(glyph_codes, topic_levels) {
    // tech and neuro/bio raise their codes' c field; physics/math gives 204 without an exact value
    const ch1_result res = ch1_route_prompt("The brain runs code under gravity");
    EXPECT_EQ(unpack(res.glyph_codes[3]).c, 204u);
    EXPECT_EQ(unpack(res.glyph_codes[4]).c, 255u);
    EXPECT_EQ(unpack(res.glyph_codes[5]).c, 255u);
    EXPECT_EQ(unpack(res.glyph_codes[2]).c, 60u);
}

} // namespace
