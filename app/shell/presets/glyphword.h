#pragma once

#include <QChar>
#include <QStringView>
#include <QtGlobal>

// A glyph word packs a symbol and five small fields into 32 bits
// (bit 0 least significant), as the glyph square painter reads them:
//
//   bits 26..31  symbol: index into kGlyphAlphabet
//   bits 22..25  frame colour (palette index)
//   bits 20..21  inner-ring field
//   bits 12..19  ray bits
//   bits  4..11  dot bits
//   bits  0..3   accent colour (palette index)
using GlyphWord = quint32;

inline constexpr char16_t kGlyphAlphabet[] = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+-";

// Each field is masked to its width: bits that do not fit are dropped, never
// carried into a neighbour. The symbol index is the first position of
// `symbol` in the alphabet, 0 when it is not there.
GlyphWord packGlyph(QStringView symbol, int frame, int ring, int rays, int dots, int accent);

struct GlyphFields
{
    int symbolIndex = 0;
    int frame = 0;
    int ring = 0;
    int rays = 0;
    int dots = 0;
    int accent = 0;

    friend bool operator==(const GlyphFields &, const GlyphFields &) = default;
};

GlyphFields unpackGlyph(GlyphWord word);
// The character the painter draws for the word's symbol index.
QChar glyphSymbol(GlyphWord word);
