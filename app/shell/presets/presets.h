#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "shell/presets/glyphword.h"

// The shell's fixed presets: chat personas and the benchmark decks' legs and
// glyph words. Built once at shell start (buildShellPresets) from the tables
// in presettables.cpp.

// A persona's system prompt heads every plain chat turn.
struct PersonaPreset
{
    QString name;
    GlyphWord glyph = 0;
    QString systemPrompt;
};

// A pair of glyph words of the fold8 deck.
struct MosaiqPreset
{
    GlyphWord firstGlyph = 0;
    GlyphWord secondGlyph = 0;
};

struct QuadCouncilPreset
{
    QString name;
    QStringList legNames;     // four
    QList<GlyphWord> glyphs;  // four
};

struct ShellPresets
{
    QList<PersonaPreset> personas;
    QStringList bioLegNames;
    QList<GlyphWord> bioGlyphs8;
    QList<MosaiqPreset> presets;
    QList<QuadCouncilPreset> quadPresets;
    QStringList octaLegNames;
    QList<GlyphWord> octaGlyphs8;
};

ShellPresets buildShellPresets();
