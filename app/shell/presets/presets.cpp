/*
 * Converts the static rows of PresetTables into the shell's preset records, packing each glyph row
 * into a word and copying the texts into QStrings. Table order is kept throughout, so a preset's
 * index is its row number.
 */
#include "shell/presets/presets.h"

#include "shell/presets/presettables.h"

namespace
{
    GlyphWord pack(const GlyphRow &row)
    {
        return packGlyph(QStringView(row.symbol), row.frame, row.ring, row.rays, row.dots, row.accent);
    }

    QString text(const char16_t *row)
    {
        return QString::fromUtf16(row);
    }

    // Adds one name and one glyph per leg, which keeps the two lists parallel: the same index
    // names the same leg. It appends, so the caller passes empty lists.
    void appendLegs(std::span<const LegRow> legs, QStringList &names, QList<GlyphWord> &glyphs)
    {
        for (const LegRow &leg : legs)
        {
            names.append(text(leg.name));
            glyphs.append(pack(leg.glyph));
        }
    }
}

ShellPresets buildShellPresets()
{
    ShellPresets presets;
    for (const PersonaRow &row : PresetTables::personas())
        presets.personas.append({text(row.name), pack(row.glyph), text(row.systemPrompt)});
    appendLegs(PresetTables::bioLegs(), presets.bioLegNames, presets.bioGlyphs8);
    for (const MosaiqRow &row : PresetTables::mosaiqPairs())
        presets.presets.append({pack(row.first), pack(row.second)});
    for (const QuadCouncilRow &row : PresetTables::quadCouncils())
    {
        QuadCouncilPreset council{.name = text(row.name), .legNames = {}, .glyphs = {}};
        appendLegs(row.legs, council.legNames, council.glyphs);
        presets.quadPresets.append(std::move(council));
    }
    appendLegs(PresetTables::octaLegs(), presets.octaLegNames, presets.octaGlyphs8);
    return presets;
}
