#pragma once

#include <QSizeF>

#include "shell/presets/glyphword.h"

class QPainter;

// Draws one glyph word as a square picture of the smaller side of the area,
// at its top-left corner: a framed dark tile, eight rays around a central
// ring, eight dots along the border, an optional inner ring and the symbol.
// Keeps nothing between draws.
class MosaiqSquarePainter
{
public:
    explicit MosaiqSquarePainter(GlyphWord word = 0)
        : m_word(word)
    {
    }

    GlyphWord word() const { return m_word; }

    void paint(QPainter &painter, QSizeF size) const;
    // Only a different word needs a new picture.
    bool shouldRepaint(const MosaiqSquarePainter &previous) const { return previous.m_word != m_word; }

private:
    GlyphWord m_word;
};
