#pragma once

#include <span>

// Raw preset rows; presets.cpp turns them into the shell's preset records.

// A glyph word as written in the tables: the arguments of packGlyph.
struct GlyphRow
{
    const char16_t *symbol;
    int frame;
    int ring;
    int rays;
    int dots;
    int accent;
};

struct PersonaRow
{
    const char16_t *name;
    GlyphRow glyph;
    const char16_t *systemPrompt;
};

struct LegRow
{
    const char16_t *name;
    GlyphRow glyph;
};

struct MosaiqRow
{
    GlyphRow first;
    GlyphRow second;
};

struct QuadCouncilRow
{
    const char16_t *name;
    LegRow legs[4];
};

namespace PresetTables
{
    std::span<const PersonaRow> personas();
    std::span<const LegRow> bioLegs();
    std::span<const MosaiqRow> mosaiqPairs();
    std::span<const QuadCouncilRow> quadCouncils();
    std::span<const LegRow> octaLegs();
}
