#include <gtest/gtest.h>

#include "shell/presets/glyphword.h"
#include "shell/presets/presets.h"

TEST(GlyphWord, PacksEachFieldMaskedToItsWidth)
{
    struct Case
    {
        const char16_t *symbol;
        int frame, ring, rays, dots, accent;
        GlyphWord expected;
    };
    const Case cases[] = {
        {u"A", 10, 1, 204, 126, 2, 0x2A9CC7E2u},
        {u"0", 0, 0, 0, 0, 0, 0x00000000u},
        {u"-", 15, 3, 255, 255, 15, 0xFFFFFFFFu},
        {u"+", 0, 0, 0, 0, 0, 62u << 26},
        {u"!", 0, 1, 255, 244, 0, 0x001FFF40u},   // not in the alphabet: symbol 0
        {u"A", 16, 0, 0, 0, 0, 10u << 26},        // frame 16 -> 0, nothing carried into the symbol
        {u"A", 0, 4, 0, 0, 0, 10u << 26},         // ring 4 -> 0
        {u"A", 0, 0, 256, 0, 0, 10u << 26},       // rays 256 -> 0, nothing carried into the ring
        {u"A", 0, 0, 0, 256, 16, 10u << 26},      // dots and accent likewise
        {u"A", -1, 0, 0, 0, 0, (10u << 26) | (15u << 22)},
        {u"", 0, 0, 0, 0, 1, 1u},
        {u"z", 1, 0, 0, 0, 0, (61u << 26) | (1u << 22)},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(packGlyph(QStringView(c.symbol), c.frame, c.ring, c.rays, c.dots, c.accent), c.expected)
            << QString::fromUtf16(c.symbol).toStdString() << " " << c.frame << " " << c.rays;
    }

    const GlyphFields fields = unpackGlyph(0x2A9CC7E2u);
    EXPECT_EQ(fields, (GlyphFields{10, 10, 1, 204, 126, 2}));
    EXPECT_EQ(glyphSymbol(0x2A9CC7E2u), QChar(u'A'));
    EXPECT_EQ(glyphSymbol(packGlyph(u"-", 0, 0, 0, 0, 0)), QChar(u'-'));
}

// The glyph words are handed to the spike library as they stand, so they are
// checked as 32-bit words worked out by hand from the field layout
// (symbol 6 bits, frame 4, ring 2, rays 8, dots 8, accent 4), not re-packed.
TEST(ShellPresets, ListsHaveTheirEntriesInOrder)
{
    const ShellPresets presets = buildShellPresets();

    ASSERT_EQ(presets.personas.size(), 4);
    EXPECT_EQ(presets.personas[0].name, QStringLiteral("Corvane Direct"));
    EXPECT_EQ(presets.personas[0].glyph, 0x2A9CC7E2u);
    EXPECT_TRUE(presets.personas[0].systemPrompt.startsWith(u"You are Corvane, a helpful"));
    EXPECT_EQ(presets.personas[1].name, QStringLiteral("Pocket Vesko 96B"));
    EXPECT_EQ(presets.personas[3].name, QStringLiteral("Mirvel Translator"));
    for (const PersonaPreset &persona : presets.personas)
        EXPECT_FALSE(persona.systemPrompt.isEmpty());

    ASSERT_EQ(presets.bioLegNames.size(), 8);
    ASSERT_EQ(presets.bioGlyphs8.size(), 8);
    EXPECT_EQ(presets.bioLegNames[1], QStringLiteral("R1 8B-NOT!"));
    EXPECT_EQ(glyphSymbol(presets.bioGlyphs8[1]), QChar(u'0')); // "!" draws "0"
    EXPECT_EQ(presets.bioLegNames[7], QStringLiteral("P7 20B-VOX"));

    ASSERT_EQ(presets.presets.size(), 4);
    EXPECT_EQ(presets.presets[3].secondGlyph, 0x9041920Du); // "a" (36), frame 1, rays 25, dots 32, accent 13

    ASSERT_EQ(presets.quadPresets.size(), 2);
    EXPECT_EQ(presets.quadPresets[0].name, QStringLiteral("Pocket Vesko 4x20B (80B)"));
    EXPECT_TRUE(presets.quadPresets[1].name.endsWith(u"(80B)"));
    for (const QuadCouncilPreset &council : presets.quadPresets)
    {
        EXPECT_EQ(council.legNames.size(), 4);
        EXPECT_EQ(council.glyphs.size(), 4);
    }
    EXPECT_EQ(presets.quadPresets[1].legNames[3], QStringLiteral("CH3 GM"));

    ASSERT_EQ(presets.octaLegNames.size(), 8);
    ASSERT_EQ(presets.octaGlyphs8.size(), 8);
    EXPECT_EQ(presets.octaLegNames[2], QStringLiteral("C2 CODE"));
    EXPECT_EQ(presets.octaGlyphs8[7], 0x7CC7E3CDu); // "V" (31), frame 3, rays 126, dots 60, accent 13
}
