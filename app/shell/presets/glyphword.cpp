/*
 * Packs a symbol and five small fields into one 32-bit word and takes them apart again; both
 * directions must use the same shifts and masks.
 */
#include "shell/presets/glyphword.h"

#include <algorithm>

#include <QStringView>

// ("A", 10, 1, 204, 126, 2) gives 0x2A9CC7E2, with "A" at index 10. A missing symbol is found at
// -1, which the clamp turns into 0.
GlyphWord packGlyph(QStringView symbol, int frame, int ring, int rays, int dots, int accent)
{
    const QStringView alphabet(kGlyphAlphabet);
    const qsizetype found = alphabet.indexOf(symbol);
    const auto symbolIndex = static_cast<GlyphWord>(std::clamp<qsizetype>(found, 0, 63));
    return (symbolIndex << 26)
        | ((static_cast<GlyphWord>(frame) & 15u) << 22)
        | ((static_cast<GlyphWord>(ring) & 3u) << 20)
        | ((static_cast<GlyphWord>(rays) & 255u) << 12)
        | ((static_cast<GlyphWord>(dots) & 255u) << 4)
        | (static_cast<GlyphWord>(accent) & 15u);
}

GlyphFields unpackGlyph(GlyphWord word)
{
    return {
        .symbolIndex = static_cast<int>(word >> 26),
        .frame = static_cast<int>((word >> 22) & 15u),
        .ring = static_cast<int>((word >> 20) & 3u),
        .rays = static_cast<int>((word >> 12) & 255u),
        .dots = static_cast<int>((word >> 4) & 255u),
        .accent = static_cast<int>(word & 15u),
    };
}

QChar glyphSymbol(GlyphWord word)
{
    return QChar(kGlyphAlphabet[word >> 26]);
}
